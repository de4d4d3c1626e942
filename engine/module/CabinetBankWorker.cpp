#include "engine/module/CabinetBankWorker.h"

#include <algorithm>
#include <new>

namespace AudioEngine::VL2 {

CabinetBankExchange::~CabinetBankExchange() {
  delete ready_.exchange(nullptr);
  delete retired_.exchange(nullptr);
}

void CabinetBankExchange::Request(int length, float sampleRate) {
  length_.store(length, std::memory_order_relaxed);
  rate_.store(sampleRate, std::memory_order_relaxed);
  pending_.store(true, std::memory_order_release);
}

std::unique_ptr<CabinetBank> CabinetBankExchange::TakeReady() {
  if (retired_.load(std::memory_order_acquire) != nullptr) return nullptr;
  return std::unique_ptr<CabinetBank>(ready_.exchange(nullptr, std::memory_order_acq_rel));
}

void CabinetBankExchange::Retire(std::unique_ptr<CabinetBank> bank) {
  retired_.store(bank.release(), std::memory_order_release);
}

void CabinetBankExchange::Serve() {
  delete retired_.exchange(nullptr, std::memory_order_acq_rel);
  if (!pending_.exchange(false, std::memory_order_acq_rel)) return;
  const int length = length_.load(std::memory_order_relaxed);
  const float rate = rate_.load(std::memory_order_relaxed);
  // A failed build leaves nothing: the module keeps the bank it plays.
  if (std::unique_ptr<CabinetBank> bank = CabinetBank::Build(length, rate))
    delete ready_.exchange(bank.release(), std::memory_order_acq_rel);
}

CabinetBankWorker::CabinetBankWorker(bool start) {
  if (start) Start();
}

CabinetBankWorker::~CabinetBankWorker() {
  std::lock_guard life(lifeLock_);
  Stop();
}

void CabinetBankWorker::Start() {
  std::lock_guard life(lifeLock_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void CabinetBankWorker::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  Wake();
  thread_.join();
  stopping_.store(false, std::memory_order_release);
}

bool CabinetBankWorker::IsRunning() {
  std::lock_guard life(lifeLock_);
  return thread_.joinable();
}

CabinetBankWorker& CabinetBankWorker::Shared() {
  // Never destroyed: modules of static lifetime may detach from it during exit. Kept in the
  // library's own storage, so that a host that unmaps the library leaks nothing of it.
  alignas(CabinetBankWorker) static unsigned char storage[sizeof(CabinetBankWorker)];
  static CabinetBankWorker* const shared = [] {
    auto* worker = new (storage) CabinetBankWorker(false);
    worker->onDemand_ = true;
    return worker;
  }();
  return *shared;
}

void CabinetBankWorker::Attach(CabinetBankExchange* exchange) {
  std::lock_guard life(lifeLock_);
  {
    std::lock_guard guard(lock_);
    if (std::find(exchanges_.begin(), exchanges_.end(), exchange) == exchanges_.end())
      exchanges_.push_back(exchange);
  }
  if (onDemand_ && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void CabinetBankWorker::Detach(CabinetBankExchange* exchange) {
  std::lock_guard life(lifeLock_);
  bool none = false;
  {
    std::lock_guard guard(lock_);
    exchanges_.erase(std::remove(exchanges_.begin(), exchanges_.end(), exchange), exchanges_.end());
    none = exchanges_.empty();
    // Idle, the library's worker holds no memory either.
    if (onDemand_ && none) std::vector<CabinetBankExchange*>().swap(exchanges_);
  }
  if (onDemand_ && none) Stop();
}

void CabinetBankWorker::Wake() {
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
}

void CabinetBankWorker::WaitForRound() {
  // A worker without a thread has no round to wait for.
  if (!IsRunning()) return;
  // Two rounds: the one that may be running now might have passed the exchange already.
  const std::uint32_t target = Rounds() + 2;
  Wake();
  for (std::uint32_t seen = Rounds(); seen < target; seen = Rounds()) {
    Wake();
    rounds_.wait(seen, std::memory_order_acquire);
  }
}

void CabinetBankWorker::Run() {
  for (;;) {
    const std::uint32_t seen = signal_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) break;
    {
      std::lock_guard guard(lock_);
      for (CabinetBankExchange* exchange : exchanges_) exchange->Serve();
    }
    rounds_.fetch_add(1, std::memory_order_acq_rel);
    rounds_.notify_all();
    signal_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace AudioEngine::VL2
