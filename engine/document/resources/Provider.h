// Resources of the engine's editor (layouts, images, fonts) found by name in an ordered list of
// sources, each a folder or a resource archive ("pak"), and the reference-counted caches that
// load each resource once while it is in use.
//
// Archives and folders are outside input: an archive's index is bounded by the file's size and
// checked entry by entry, and a folder only answers plain file names, never paths.
//
// Threads: the provider and its caches belong to the thread that builds the editor's panels; they
// take no lock. An archive's one stream is read one entry at a time.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;

namespace Vosk::Application::Graphics {
class Bitmap;
class BitmapFont;
}  // namespace Vosk::Application::Graphics

namespace Vosk::Application::Res {

class Archive {
 public:
  static constexpr std::uint32_t kMaxEntrySize = 64u << 20;

  explicit Archive(const std::string& path);
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Positions the archive's stream at the entry; the caller reads it at once.
  bool Seek(const std::string& name, std::istream*& stream, unsigned& size);
  bool IsValid() const { return valid_; }
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    std::uint32_t offset, size;
  };
  std::ifstream stream_;
  bool valid_ = false;
  std::map<std::string, Entry> index_;
};

class Provider {
 public:
  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  virtual ~Provider();

  void AddArchive(const std::string& path);
  bool Find(const std::string& name, std::string& path, Archive*& archive) const;
  static std::string FileExtension(const std::string& path);

 private:
  std::vector<std::string> sources_;
  std::map<std::string, std::unique_ptr<Archive>> archives_;
};

// One cache of loaded objects by name; Release deletes an object when its last holder gives it
// back.
template <typename T>
class Cache {
 public:
  using FromFile = T* (*)(const std::string& path);
  using FromStream = T* (*)(std::istream& stream, unsigned size);

  Cache(const Provider& provider, FromFile fromFile, FromStream fromStream)
      : provider_(provider), fromFile_(fromFile), fromStream_(fromStream) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  ~Cache() {
    for (auto& [name, entry] : entries_) delete entry.object;
  }

  T* Acquire(const std::string& name) {
    auto found = entries_.find(name);
    if (found != entries_.end()) {
      ++found->second.count;
      return found->second.object;
    }
    std::string path;
    Archive* archive = nullptr;
    if (!provider_.Find(name, path, archive)) return nullptr;
    T* object = nullptr;
    if (archive != nullptr) {
      std::istream* stream = nullptr;
      unsigned size = 0;
      if (!archive->Seek(name, stream, size)) return nullptr;
      object = fromStream_(*stream, size);
    } else {
      object = fromFile_(path);
    }
    if (object != nullptr) entries_.emplace(name, Entry{object, 1});
    return object;
  }

  void Release(const T* object) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.object != object) continue;
      if (--it->second.count == 0) {
        delete it->second.object;
        entries_.erase(it);
      }
      return;
    }
  }

  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    T* object;
    unsigned count;
  };
  const Provider& provider_;
  FromFile fromFile_;
  FromStream fromStream_;
  std::map<std::string, Entry> entries_;
};

using XmlDocumentCache = Cache<TiXmlDocument>;
using ImageCache = Cache<Graphics::Bitmap>;
using FontCache = Cache<Graphics::BitmapFont>;

TiXmlDocument* LoadXmlFile(const std::string& path);
TiXmlDocument* ParseXmlFromStream(std::istream& stream, unsigned size);
// Null when the data holds no image the reader accepts.
Graphics::Bitmap* LoadImageFile(const std::string& path);
Graphics::Bitmap* LoadImageStream(std::istream& stream, unsigned size);
Graphics::BitmapFont* LoadFontFile(const std::string& path);
Graphics::BitmapFont* LoadFontStream(std::istream& stream, unsigned size);

class CachedProvider : public Provider {
 public:
  CachedProvider();
  ~CachedProvider() override;

  XmlDocumentCache& Documents() { return documents_; }
  ImageCache& Images() { return images_; }
  FontCache& Fonts() { return fonts_; }

 private:
  XmlDocumentCache documents_;
  ImageCache images_;
  FontCache fonts_;
};

}  // namespace Vosk::Application::Res
