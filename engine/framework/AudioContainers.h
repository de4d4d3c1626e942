#pragma once
// Sample memory of the module graph and the owning name maps modules keep their parts in.
//
// Every sample block is zero-filled and 16-byte aligned (four-float vector loads and stores).
// Nothing here copies sample content: a new, copied or resized buffer always starts as zeros
// and its owner writes it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace AudioEngine::AudioContainers {

struct AllocatorSampleTraits {
  using Element = float;
};
struct BufferSampleTraits {
  using Sample = float;
};

template <class Traits>
class AllocatorAligned;

// Holds at most one raw block; owners release it before asking for another.
template <>
class AllocatorAligned<AllocatorSampleTraits> {
 public:
  AllocatorAligned() = default;
  AllocatorAligned(const AllocatorAligned&) : block_(nullptr) {}
  AllocatorAligned& operator=(const AllocatorAligned&) = delete;
  virtual ~AllocatorAligned() = default;

  // A zeroed block of `count` floats at the first multiple of 16 strictly after the raw block's
  // start. Throws std::bad_alloc.
  virtual float* Allocate(std::uint32_t count, std::uint32_t hint);
  // Frees the held block whatever `pointer` is, unless `pointer` is null.
  virtual void Deallocate(float* pointer, std::uint32_t count);

  void* Block() const { return block_; }
  void SwapBlock(AllocatorAligned& other) noexcept { std::swap(block_, other.block_); }

 private:
  void* block_ = nullptr;
};

template <class Traits>
class Buffer;

// An owning, aligned, zero-filled run of samples. `data` is null exactly when `size` is 0.
template <>
class Buffer<BufferSampleTraits> {
 public:
  explicit Buffer(std::uint32_t count = 0);
  // The copy has as many samples as the source, all zero.
  Buffer(const Buffer& other);
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(const Buffer&) = delete;
  virtual ~Buffer();

  virtual void Reserve(std::uint32_t count) { Resize(count); }
  virtual std::uint32_t Size() const { return size_; }
  // 0 keeps everything; any other count gives a fresh zeroed block, also at the same size.
  virtual void Resize(std::uint32_t count);
  virtual void Release();

  float* Data() const { return data_; }
  // Keeps `*to` equal to Data() from now on, through every resize, release or view (null stops
  // it), and calls `changed(context)` after every such store. The owner of `to` outlives the
  // mirroring or stops it first; copies do not mirror.
  void Mirror(float** to, void (*changed)(void*) = nullptr, void* context = nullptr) {
    mirror_ = to;
    changed_ = to ? changed : nullptr;
    context_ = context;
    if (to) *to = data_;
  }

 protected:
  // Every change of data_ calls this.
  void Published() {
    if (!mirror_) return;
    *mirror_ = data_;
    if (changed_) changed_(context_);
  }

  AllocatorAligned<AllocatorSampleTraits> allocator_;
  float* data_ = nullptr;
  std::uint32_t size_ = 0;

 private:
  float** mirror_ = nullptr;
  void (*changed_)(void*) = nullptr;
  void* context_ = nullptr;
};

using SampleBuffer = Buffer<BufferSampleTraits>;

// The process-wide silence that muted buffered outputs deliver: zeros for the largest slice the
// engine uses (a four-times oversampled slice of 64 frames), fixed for the life of the library.
namespace Silence {
constexpr std::uint32_t kFrames = 256;
const float* Data();
std::uint32_t Size();
// False for a buffered output longer than the silence: it must clear its own buffer instead.
bool Covers(std::uint32_t frames);
}  // namespace Silence

// A number no map has had before: maps take a new one at construction and at every change, so
// a (map, generation) pair remembered by a cache never matches a later map built at the same
// address after the same number of changes. Any thread; one relaxed increment.
std::uint64_t NextMapGeneration();

// An owning map from name to object, ordered byte-wise. Inserting never replaces: a name already
// present keeps its first object. The generation changes with every change of the entries, so a
// lookup remembered with it stays valid while the generation is the same.
template <class Traits>
class MapPointer {
 public:
  using Value = typename Traits::Value;
  using Map = std::map<std::string, std::unique_ptr<Value>, std::less<>>;

  MapPointer() = default;
  MapPointer(const MapPointer&) = delete;
  MapPointer& operator=(const MapPointer&) = delete;
  virtual ~MapPointer() = default;

  // Returns the object stored under the name afterwards (the earlier one when present).
  Value* Insert(const std::string& name, std::unique_ptr<Value> object) {
    auto [it, inserted] = map_.try_emplace(name, std::move(object));
    if (inserted) generation_ = NextMapGeneration();
    return it->second.get();
  }
  Value* Find(std::string_view name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : it->second.get();
  }
  std::size_t Count() const { return map_.size(); }
  bool Empty() const { return map_.empty(); }
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }
  bool Erase(std::string_view name) {
    auto it = map_.find(name);
    if (it == map_.end()) return false;
    map_.erase(it);
    generation_ = NextMapGeneration();
    return true;
  }
  template <class Predicate>
  void EraseIf(Predicate remove) {
    std::erase_if(map_, [&](const auto& entry) { return remove(entry.first, *entry.second); });
    generation_ = NextMapGeneration();
  }
  void Clear() {
    map_.clear();
    generation_ = NextMapGeneration();
  }
  // Moves the entry named `name` into `to` when it holds `object` and `to` lacks the name. The
  // node itself changes maps, so nothing is allocated or freed.
  bool MoveTo(MapPointer& to, std::string_view name, const Value* object) {
    auto it = map_.find(name);
    if (it == map_.end() || it->second.get() != object || to.map_.contains(it->first)) return false;
    to.map_.insert(map_.extract(it));
    generation_ = NextMapGeneration();
    to.generation_ = NextMapGeneration();
    return true;
  }
  // Moves in every entry of `from` whose name is not present here (those stay in `from`),
  // relinking nodes: nothing is allocated or freed.
  void Merge(MapPointer& from) {
    map_.merge(from.map_);
    generation_ = NextMapGeneration();
    from.generation_ = NextMapGeneration();
  }
  // The k-th object in name order, or null.
  Value* At(std::size_t k) const {
    if (k >= map_.size()) return nullptr;
    auto it = map_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(k));
    return it->second.get();
  }
  std::uint64_t Generation() const { return generation_; }

 private:
  Map map_;
  std::uint64_t generation_ = NextMapGeneration();
};

}  // namespace AudioEngine::AudioContainers
