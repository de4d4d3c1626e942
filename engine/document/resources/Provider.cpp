/*
 * Turns a resource name into a loaded object. Provider::Find walks the sources in the order they
 * were added and yields either a file path or an Archive. With an archive the caller goes on to
 * Seek, which places the archive's one stream at the entry, and the bytes must be read before the
 * next Seek moves it. The loaders come in pairs, one for a path and one for a stream, and
 * CachedProvider hands each pair to its cache.
 */
#include "engine/document/resources/Provider.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include "engine/editor/graphics/Bitmap.h"

namespace Vosk::Application::Res {

namespace {

constexpr char kMagic[6] = {'V', 'O', 'S', 'P', 'A', 'K'};
constexpr std::uint64_t kHeaderSize = 14;
// The smallest index entry: one name byte, its NUL, offset and size.
constexpr std::uint64_t kSmallestEntry = 10;
constexpr std::size_t kMaxName = 4096;

bool ReadWord(std::istream& in, std::uint32_t& value) {
  unsigned char b[4];
  if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
  // Little-endian whatever the host's byte order: 3C 00 00 00 reads as 60.
  value = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
          std::uint32_t{b[3]} << 24;
  return true;
}

// Plain file names only: a folder source never hands out a path leading elsewhere.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

Archive::Archive(const std::string& path) : stream_(path, std::ios::binary) {
  if (!stream_) return;
  stream_.seekg(0, std::ios::end);
  const std::streamoff end = stream_.tellg();
  stream_.seekg(0);
  if (end < 0) return;
  const auto fileSize = static_cast<std::uint64_t>(end);

  char magic[6];
  std::uint32_t version = 0, count = 0;
  if (!stream_.read(magic, 6) || !ReadWord(stream_, version) || !ReadWord(stream_, count)) return;
  if (std::memcmp(magic, kMagic, 6) != 0 || version != 1) return;
  // Bounds the loop before any entry is read: an 80-byte file has room for (80 - 14) / 10 = 6
  // entries, so a count of 7 is refused. The min keeps the unsigned subtraction from wrapping.
  if (count > (fileSize - std::min(fileSize, kHeaderSize)) / kSmallestEntry) return;

  // Filled aside and moved in only after the last entry has passed, so a refused archive keeps an
  // empty index and Seek finds nothing in it.
  std::map<std::string, Entry> index;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::string name;
    if (!std::getline(stream_, name, '\0') || name.empty() || name.size() > kMaxName) return;
    Entry entry{};
    if (!ReadWord(stream_, entry.offset) || !ReadWord(stream_, entry.size)) return;
    // The sum needs 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 and pass.
    if (std::uint64_t{entry.offset} + entry.size > fileSize || entry.size > kMaxEntrySize) return;
    index[name] = entry;  // a later entry of the same name wins
  }
  index_ = std::move(index);
  valid_ = true;
}

bool Archive::Seek(const std::string& name, std::istream*& stream, unsigned& size) {
  const auto found = index_.find(name);
  if (found == index_.end()) return false;
  // An earlier read that ran short leaves the fail bit set, and seekg would then refuse to move.
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(found->second.offset));
  if (!stream_) return false;
  stream = &stream_;
  size = found->second.size;
  return true;
}

std::vector<std::string> Archive::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : index_) names.push_back(name);
  return names;
}

Provider::~Provider() = default;

std::string Provider::FileExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

void Provider::AddArchive(const std::string& path) {
  if (std::find(sources_.begin(), sources_.end(), path) != sources_.end()) return;
  sources_.push_back(path);
  // The comparison is case-sensitive, so a source ending in PAK is treated as a folder.
  if (FileExtension(path) == "pak") archives_[path] = std::make_unique<Archive>(path);
}

bool Provider::Find(const std::string& name, std::string& path, Archive*& archive) const {
  for (const std::string& source : sources_) {
    const auto found = archives_.find(source);
    if (found != archives_.end()) {
      // An archive answers for every name without a look at its index, and later sources are not
      // asked; the caller learns from Seek whether the entry exists. The provider keeps ownership,
      // and path is left as it was.
      archive = found->second.get();
      return true;
    }
    if (!IsPlainName(name)) continue;
    const std::string candidate = source + "/" + name;
    if (std::ifstream(candidate, std::ios::binary)) {
      path = candidate;
      archive = nullptr;
      return true;
    }
  }
  return false;
}

TiXmlDocument* LoadXmlFile(const std::string& path) {
  auto* document = new TiXmlDocument;
  // Half a tree is worse than none: a document that fails to parse is handed out empty.
  if (!document->LoadFile(path.c_str(), TIXML_DEFAULT_ENCODING)) document->Clear();
  return document;
}

TiXmlDocument* ParseXmlFromStream(std::istream& stream, unsigned size) {
  // The extra byte keeps a NUL behind the data, since Parse takes a C string. Capping before
  // adding one means a size of 0xFFFFFFFF cannot wrap to an empty buffer.
  std::string buffer(std::min<unsigned>(size, Archive::kMaxEntrySize) + 1u, '\0');
  stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size() - 1));
  auto* document = new TiXmlDocument;
  document->Parse(buffer.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (document->Error()) document->Clear();
  return document;
}

namespace {
// Takes over the object and either hands it on or deletes it. Cache::Acquire stores only non-null
// results, so a failed image or font is tried again on the next request.
template <typename T>
T* KeepIfRead(T* object, bool empty) {
  if (!empty) return object;
  delete object;
  return nullptr;
}
}  // namespace

Graphics::Bitmap* LoadImageFile(const std::string& path) {
  auto* bitmap = new Graphics::Bitmap;
  bitmap->LoadTga(path);
  return KeepIfRead(bitmap, bitmap->Empty());
}

Graphics::Bitmap* LoadImageStream(std::istream& stream, unsigned size) {
  auto* bitmap = new Graphics::Bitmap;
  bitmap->LoadTgaStream(stream, size);
  return KeepIfRead(bitmap, bitmap->Empty());
}

Graphics::BitmapFont* LoadFontFile(const std::string& path) {
  auto* font = new Graphics::BitmapFont(path);
  return KeepIfRead(font, font->GetBitmap()->Empty());
}

Graphics::BitmapFont* LoadFontStream(std::istream& stream, unsigned size) {
  auto* font = new Graphics::BitmapFont(stream, size);
  return KeepIfRead(font, font->GetBitmap()->Empty());
}

// The caches only store the reference here and call Find on Acquire, so sources can be added after
// construction.
CachedProvider::CachedProvider()
    : documents_(*this, &LoadXmlFile, &ParseXmlFromStream),
      images_(*this, &LoadImageFile, &LoadImageStream),
      fonts_(*this, &LoadFontFile, &LoadFontStream) {}

// The caches go first (members are destroyed before the base), then the archives.
CachedProvider::~CachedProvider() = default;

}  // namespace Vosk::Application::Res
