#include "ui/dialogs/DIdentity.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/DApplication.h"

namespace quillfen::DIdentity {

namespace {

// The block as it sits in the program file: a marker, then "key=value" texts, each ended by a
// NUL, and an empty text at the end. The marker is spelled backwards in the reader, so the file
// holds it once.
#define LM_VERSION_MARKER "LMVERSIONBLOCK:"
[[gnu::used]] const char kVersionBlock[] =
    LM_VERSION_MARKER "\0ProductName=Lutemill\0ProductVersion=" LM_PRODUCT_VERSION
                      "\0FileVersion=" LM_FILE_VERSION "\0PrivateBuild=" LM_PRIVATE_BUILD "\0";
#undef LM_VERSION_MARKER

std::string Marker() {
    std::string marker = ":KCOLBNOISREVML";
    std::reverse(marker.begin(), marker.end());
    return marker + '\0';
}

// Program files are a few megabytes; nothing larger is searched.
constexpr long long kLargestFile = 512ll << 20;
constexpr size_t kLongestBlock = 1024;

}  // namespace

DString CompanyName() { return "Quillfen Labs"; }

DString ApplicationName(const DApplication* application) {
    return application ? application->ApplicationName() : DString("0");
}

DString ApplicationVersion(const DApplication* application) {
    return application ? application->Version() : DString("0");
}

DString ApplicationBuild(const DApplication* application) {
    return application ? application->BuildNumber() : DString("0");
}

DString UserAgentText(const DApplication* application) {
    return ApplicationName(application) + "_" + ApplicationVersion(application) + "_" +
           ApplicationBuild(application);
}

void SplitFileVersion(const DString& fileVersion, VersionRecord& record) {
    DStringList pieces;
    fileVersion.Tokenize('.', pieces);
    uint16_t* numbers[] = {&record.major, &record.minor, &record.build, &record.revision};
    for (size_t i = 0; i < 4; ++i)
        *numbers[i] = i < pieces.size() ? uint16_t(std::atoi(pieces[i].CStr())) : 0;
}

VersionRecord ReadVersionBlock(const DString& path) {
    VersionRecord record;
    std::error_code error;
    const std::filesystem::path file(path.CStr());
    if (!std::filesystem::is_regular_file(file, error) ||
        std::filesystem::file_size(file, error) > uintmax_t(kLargestFile) || error)
        return record;
    std::FILE* stream = std::fopen(path.CStr(), "rb");
    if (!stream) return record;
    const std::string marker = Marker();
    // Read in slices; the tail of one slice, as long as the marker, goes in front of the next.
    std::string window, block;
    char slice[1 << 16];
    size_t n;
    while ((n = std::fread(slice, 1, sizeof slice, stream)) > 0) {
        window.append(slice, n);
        const size_t at = window.find(marker);
        if (at != std::string::npos) {
            block = window.substr(at + marker.size(), kLongestBlock);
            if (block.size() < kLongestBlock)
                block.append(slice, std::fread(slice, 1, kLongestBlock - block.size(), stream));
            break;
        }
        if (window.size() > marker.size()) window.erase(0, window.size() - marker.size());
    }
    std::fclose(stream);
    for (size_t at = 0; at < block.size();) {
        const size_t end = block.find('\0', at);
        if (end == std::string::npos || end == at) break;
        const std::string item = block.substr(at, end - at);
        at = end + 1;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = item.substr(0, equals);
        const DString value = item.substr(equals + 1);
        if (key == "ProductName") record.productName = value;
        if (key == "ProductVersion") record.productVersion = value;
        if (key == "FileVersion") record.fileVersion = value;
        if (key == "PrivateBuild") record.privateBuild = value;
    }
    if (!record.fileVersion.empty()) SplitFileVersion(record.fileVersion, record);
    return record;
}

}  // namespace quillfen::DIdentity
