#pragma once
// Change signals of the document: synchronous, slots run in connection order on the emitting
// thread. Every writer of the document holds the document lock (or is the one thread restoring a
// state), so the signals carry no lock of their own; that also keeps an emission free of
// allocations and waits when the audio thread refreshes status values under the try-locked
// document lock. Connections and disconnections follow the same rule.

#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/signals2/signal_type.hpp>

#include <utility>
#include <vector>

namespace Vosk::Application::DocView {

template <typename Signature>
using Signal = typename boost::signals2::signal_type<
    Signature, boost::signals2::keywords::mutex_type<boost::signals2::dummy_mutex>>::type;

using Connection = boost::signals2::connection;

// An object whose connections end with it: what it connects through Track is disconnected when
// it is destroyed, so no signal ever calls into a destroyed receiver.
class Trackable {
 public:
  Trackable() = default;
  Trackable(const Trackable&) = delete;
  Trackable& operator=(const Trackable&) = delete;
  virtual ~Trackable() = default;

  template <typename SignalType, typename Slot>
  Connection Track(SignalType& signal, Slot&& slot) {
    Connection connection = signal.connect(std::forward<Slot>(slot));
    connections_.emplace_back(connection);
    return connection;
  }

 protected:
  // Ends every tracked connection now; a derived destructor calls it before its members (the
  // objects the slots use) are gone.
  void UntrackAll() { connections_.clear(); }

 private:
  std::vector<boost::signals2::scoped_connection> connections_;
};

}  // namespace Vosk::Application::DocView
