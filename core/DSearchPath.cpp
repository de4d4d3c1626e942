/*
 * Keeps a process-wide table of named folder lists and finds files by listing folder + name
 * through DPath::List. Get hands out references into the table, which DeleteAll ends. The lock
 * covers only the table; the folder lists themselves are read and changed without one.
 */
#include "core/DSearchPath.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/DPath.h"

namespace quillfen {

namespace {

struct Table {
    std::mutex lock;
    std::map<DString, std::unique_ptr<DSearchPath>> paths;
};

Table& TheTable() {
    // Never deleted, so the table outlives the destructors of static objects at exit.
    static Table* table = new Table;
    return *table;
}

}  // namespace

DSearchPath& DSearchPath::Get(const DString& name) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto& slot = table.paths[name];
    if (!slot) slot = std::make_unique<DSearchPath>();
    return *slot;
}

void DSearchPath::DeleteAll() {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    table.paths.clear();
}

void DSearchPath::AddFolder(const DString& folder) { mFolders.push_back(folder); }

DString DSearchPath::Find(const DString& name) const {
    for (const DString& folder : mFolders) {
        // An empty folder would list the bare name.
        if (folder.empty()) continue;
        DStringList found;
        DPath::List(folder + name, found);
        if (!found.empty()) return found.front();
    }
    return DString();
}

void DSearchPath::ListFiles(const DString& pattern, DStringList& list) const {
    for (const DString& folder : mFolders) {
        if (!folder.empty()) DPath::List(folder + pattern, list);
    }
}

}  // namespace quillfen
