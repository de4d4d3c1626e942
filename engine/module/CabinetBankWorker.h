#pragma once
// Builds cabinet banks off the audio thread and hands them over without a lock.
//
// Each cabinet module owns a CabinetBankExchange and attaches it to a worker. The audio thread
// posts a request (length and rate) to its exchange and wakes the worker; neither call blocks
// or allocates. The worker thread builds the bank and leaves it in the exchange's "ready" slot;
// the audio thread takes it at a slice boundary and leaves the bank it replaces in the "retired"
// slot, which the worker frees on its next round. Ownership of a bank moves only through these
// two atomic slots:
//   ready:   written by the worker (exchange), emptied by the audio thread (exchange);
//   retired: filled by the audio thread only when empty, emptied by the worker.
// Attach and Detach run off the audio thread; Detach waits for a build in progress for that
// exchange, so after it the worker no longer touches it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/module/CabinetBank.h"

namespace AudioEngine::VL2 {

class CabinetBankExchange {
 public:
  CabinetBankExchange() = default;
  CabinetBankExchange(const CabinetBankExchange&) = delete;
  CabinetBankExchange& operator=(const CabinetBankExchange&) = delete;
  // Frees whatever is still in the slots; the exchange must be detached by then.
  ~CabinetBankExchange();

  // Audio thread.
  void Request(int length, float sampleRate);
  // The built bank, or null; the caller owns it. Null as well while the retired slot is full, so
  // that the caller always has a place for the bank it replaces.
  std::unique_ptr<CabinetBank> TakeReady();
  // Hands a bank back for freeing off the audio thread; the slot is empty after TakeReady
  // answered a bank.
  void Retire(std::unique_ptr<CabinetBank> bank);

  // Worker thread.
  void Serve();

 private:
  std::atomic<bool> pending_{false};
  std::atomic<int> length_{0};
  std::atomic<float> rate_{0.0f};
  std::atomic<CabinetBank*> ready_{nullptr};
  std::atomic<CabinetBank*> retired_{nullptr};
};

class CabinetBankWorker {
 public:
  // A worker made with start false serves nothing until Start (tests hold builds back so).
  explicit CabinetBankWorker(bool start = true);
  CabinetBankWorker(const CabinetBankWorker&) = delete;
  CabinetBankWorker& operator=(const CabinetBankWorker&) = delete;
  ~CabinetBankWorker();

  // The library's worker, for cabinets no engine gave a worker of its own. Its thread runs only
  // while an exchange is attached: a host may unmap the library once its last engine is gone,
  // and a thread left running in it would take the host down.
  static CabinetBankWorker& Shared();

  void Start();
  void Attach(CabinetBankExchange* exchange);
  // Waits for a round in progress; the library's worker stops its thread with the last exchange.
  void Detach(CabinetBankExchange* exchange);
  bool IsRunning();
  // Any thread, the audio thread included: never blocks, never allocates.
  void Wake();
  // Rounds completed (each serves every exchange once); tests wait on it.
  std::uint32_t Rounds() const { return rounds_.load(std::memory_order_acquire); }
  // Blocks until a round that started after this call has finished. Not for the audio thread.
  void WaitForRound();

 private:
  void Run();
  void Stop();

  // Serialises Attach and Detach, which start and stop an on-demand thread, and guards thread_.
  std::mutex lifeLock_;
  bool onDemand_ = false;
  std::mutex lock_;  // guards exchanges_; held by the worker for a whole round
  std::vector<CabinetBankExchange*> exchanges_;
  std::atomic<std::uint32_t> signal_{0};
  std::atomic<std::uint32_t> rounds_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace AudioEngine::VL2
