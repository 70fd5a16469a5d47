/*
 * A lazily created, lock-guarded singleton that resolves relative resource names against search
 * paths and a resource root. It also reads and writes whole files, manages a per-user writable
 * folder, runs an external file dialog and parses XML property lists into Value trees. Lookups go
 * through fullPathForFilename, which caches each hit per name under the recursive mutex; any
 * change to the search paths or the root clears that cache. Reads use readWholeFile, and writes go
 * to a uniquely named temporary file that is then renamed over the target. Plist parsing checks
 * the root element's name and converts nodes recursively, with a depth cap and a shared ok flag
 * that turns any malformed node into an empty result.
 */
#include "engine/platform/FileUtils.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>

#include "engine/base/ccLog.h"

extern char** environ;

NS_CC_BEGIN

namespace fs = std::filesystem;

namespace {

// Guards only the creation and deletion of g_instance; the instance's own members are guarded by
// its _mutex.
std::mutex g_instanceMutex;
FileUtils* g_instance = nullptr;

bool statPath(const std::string& path, struct stat* st) {
  return !path.empty() && ::stat(path.c_str(), st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return statPath(path, &st) && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return statPath(path, &st) && S_ISDIR(st.st_mode);
}

std::string executableFolder() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the returned length n bounds the string; when the link
  // cannot be read the current folder is used.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  // Keeps the trailing slash: "/opt/game/bin/run" gives "/opt/game/bin/".
  return path.substr(0, path.rfind('/') + 1);
}

// Reads a whole file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Rejects directories and devices. st_size serves only as a reserve hint, because reading
  // continues until EOF.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out->clear();
  out->reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read error other than EINTR returns false, and whatever was appended to out must then be
      // ignored.
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool writeWholeFileAtomically(const std::string& path, const void* data, size_t size) {
  static std::atomic<unsigned> counter{0};
  // The pid plus a per-process counter, e.g. "save.dat.tmp4242_0", keeps concurrent writers in
  // other threads or processes off each other's temporary file.
  std::string tmp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  while (size > 0) {
    // write may accept fewer bytes than asked, so the loop advances p and shrinks size until
    // everything is written.
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  // The temporary sits in the target's folder, so rename replaces the target in one step: readers
  // see the old or the new content, never a partial file.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  // On any failure the temporary is removed and the target is left untouched.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// An executable of that name on PATH.
bool onPath(const char* program) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::string dirs(path);
  size_t start = 0;
  // The <= also checks the entry after the last colon; empty entries such as in "a::b" are skipped
  // and are not taken as the current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs argv (no shell) and collects its standard output. False when it
// cannot start or exits with a non-zero status.
bool runAndCapture(std::vector<std::string> args, std::string* out) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child; dup2 gives the copy on stdout a descriptor without
  // that flag, so only stdout reaches it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Only the standard descriptors reach the child: a socket the program
  // listens on must not stay open in a dialog that outlives it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  char buf[4096];
  // Reads everything before waiting, so a child that fills the pipe is never stuck while the
  // parent waits for it.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child killed by a signal counts as a failure, just as a non-zero exit does.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ------------------------------------------------------------ plist reading

// Deeper nesting than this is treated as malformed (hostile input must not
// exhaust the stack).
constexpr int kMaxPlistDepth = 256;

// Declared ahead because plistDict and plistValue call each other.
Value plistValue(const pugi::xml_node& node, bool* ok, int depth);

ValueMap plistDict(const pugi::xml_node& dict, bool* ok, int depth) {
  ValueMap map;
  std::string key;
  bool haveKey = false;
  // Text, comments and other non-element children are skipped.
  for (pugi::xml_node child : dict.children()) {
    if (child.type() != pugi::node_element) continue;
    if (strcmp(child.name(), "key") == 0) {
      // A key directly followed by another key is dropped with a log line but does not mark the
      // document malformed; a key left at the end of the dict is dropped silently.
      if (haveKey) log("plist: key '%s' has no value", key.c_str());
      key = child.child_value();
      haveKey = true;
      continue;
    }
    if (!haveKey) {
      log("plist: value <%s> without a key", child.name());
      *ok = false;
      continue;
    }
    // A repeated key keeps the later value.
    map[key] = plistValue(child, ok, depth + 1);
    haveKey = false;
  }
  return map;
}

Value plistValue(const pugi::xml_node& node, bool* ok, int depth) {
  // The root is depth 0 and each nested element adds 1, so any value deeper than 256 levels marks
  // the whole document malformed.
  if (depth > kMaxPlistDepth) {
    *ok = false;
    return Value();
  }
  const char* name = node.name();
  if (strcmp(name, "dict") == 0) return Value(plistDict(node, ok, depth));
  if (strcmp(name, "array") == 0) {
    ValueVector vec;
    for (pugi::xml_node child : node.children())
      if (child.type() == pugi::node_element) vec.push_back(plistValue(child, ok, depth + 1));
    return Value(std::move(vec));
  }
  if (strcmp(name, "string") == 0 || strcmp(name, "date") == 0 || strcmp(name, "data") == 0)
    return Value(std::string(node.child_value()));
  if (strcmp(name, "integer") == 0) {
    const char* text = node.child_value();
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    // Empty or non-numeric text is an error; trailing text is ignored, so "12abc" gives 12.
    if (end == text) {
      log("plist: bad integer '%s'", text);
      *ok = false;
      return Value(0);
    }
    // "3000000000" fits in a long long but exceeds INT_MAX, so it becomes the double 3e9; numbers
    // too big even for a long long also go through atof.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return Value(atof(text));
    return Value(static_cast<int>(v));
  }
  // atof gives 0 for unparsable text without flagging an error.
  if (strcmp(name, "real") == 0) return Value(atof(node.child_value()));
  if (strcmp(name, "true") == 0) return Value(true);
  if (strcmp(name, "false") == 0) return Value(false);
  log("plist: unknown element <%s>", name);
  *ok = false;
  return Value();
}

// Root value of a plist document: the child of <plist>, or the first element.
pugi::xml_node plistRoot(const pugi::xml_document& doc) {
  pugi::xml_node top = doc.document_element();
  // With a <plist> wrapper its first element child is the root; an empty <plist> gives a null
  // node, which parsePlist then rejects.
  if (top && strcmp(top.name(), "plist") == 0) {
    for (pugi::xml_node child : top.children())
      if (child.type() == pugi::node_element) return child;
    return pugi::xml_node();
  }
  return top;
}

Value parsePlist(const char* data, size_t size, const std::string& what, const char* wantRoot) {
  pugi::xml_document doc;
  // parse_ws_pcdata_single keeps whitespace-only text when it is an element's only child, so
  // "<string> </string>" gives " " rather than "".
  pugi::xml_parse_result res = doc.load_buffer(data, size, pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!res) {
    log("plist %s: %s at offset %td", what.c_str(), res.description(), res.offset);
    return Value();
  }
  pugi::xml_node root = plistRoot(doc);
  if (!root || strcmp(root.name(), wantRoot) != 0) {
    log("plist %s: the root is not a <%s>", what.c_str(), wantRoot);
    return Value();
  }
  bool ok = true;
  Value v = plistValue(root, &ok, 0);
  // One bad node anywhere throws away the whole result.
  if (!ok) {
    log("plist %s: malformed", what.c_str());
    return Value();
  }
  return v;
}

}  // namespace

// ------------------------------------------------------------ instance

FileUtils* FileUtils::getInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // Created on first use; after destroyInstance the next call builds a fresh instance from the
  // environment again.
  if (!g_instance) g_instance = new FileUtils;
  return g_instance;
}

void FileUtils::destroyInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // Pointers returned by earlier getInstance calls must not be used after this.
  delete g_instance;
  g_instance = nullptr;
}

FileUtils::FileUtils() {
  const char* env = getenv(kResourceRootEnv);
  // A non-empty environment value wins; otherwise the root is the executable's folder plus
  // "resources/".
  _resourceRoot = normaliseFolder(env && *env ? env : executableFolder() + "resources/");
}

FileUtils::~FileUtils() = default;

std::string FileUtils::normaliseFolder(const std::string& path) {
  // An empty path stays empty rather than becoming "/".
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

// ------------------------------------------------------------ lookup

void FileUtils::setSearchPaths(const std::vector<std::string>& paths) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _searchPaths.clear();
  // Cached results may no longer be the first match, so the cache is cleared.
  for (const auto& p : paths) _searchPaths.push_back(normaliseFolder(p));
  _fullPathCache.clear();
}

void FileUtils::addSearchPath(const std::string& path, bool front) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  std::string p = normaliseFolder(path);
  // Putting the path first makes it searched before all the others.
  if (front) _searchPaths.insert(_searchPaths.begin(), p);
  else _searchPaths.push_back(p);
  _fullPathCache.clear();
}

std::vector<std::string> FileUtils::getSearchPaths() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _searchPaths;
}

std::string FileUtils::getDefaultResourceRootPath() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _resourceRoot;
}

void FileUtils::setDefaultResourceRootPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _resourceRoot = normaliseFolder(path);
  _fullPathCache.clear();
}

void FileUtils::purgeCachedEntries() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _fullPathCache.clear();
}

std::string FileUtils::resolveSearchPath(const std::string& path) const {
  // Relative search paths are resolved against the root at lookup time, so changing the root moves
  // them too.
  return isAbsolutePath(path) ? path : _resourceRoot + path;
}

std::string FileUtils::fullPathForFilename(const std::string& filename) const {
  if (filename.empty()) return std::string();
  // Absolute names are returned without checking that they exist.
  if (isAbsolutePath(filename)) return filename;
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  auto cached = _fullPathCache.find(filename);
  // Only hits are cached: misses call stat again every time, and a hit stays cached even after its
  // file is deleted, until the cache is cleared.
  if (cached != _fullPathCache.end()) return cached->second;
  struct stat st;
  for (const auto& sp : _searchPaths) {
    std::string candidate = resolveSearchPath(sp) + filename;
    // stat accepts any kind of entry, so folders are found too, which isDirectoryExist relies on.
    if (statPath(candidate, &st)) {
      _fullPathCache.emplace(filename, candidate);
      return candidate;
    }
  }
  // The resource root is tried only after every search path.
  std::string candidate = _resourceRoot + filename;
  if (statPath(candidate, &st)) {
    _fullPathCache.emplace(filename, candidate);
    return candidate;
  }
  return std::string();
}

// ------------------------------------------------------------ writable

std::string FileUtils::getWritablePath() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // Worked out on the first call and kept; the member is mutable so this const method can store
  // it.
  if (_writablePath.empty()) {
    const char* env = getenv(kWritablePathEnv);
    std::string path;
    if (env && *env) {
      path = env;
    } else {
      const char* xdg = getenv("XDG_DATA_HOME");
      // XDG_DATA_HOME counts only when it is absolute; a relative value falls through to HOME.
      if (xdg && *xdg == '/') {
        path = std::string(xdg) + "/" + kApplicationFolder;
      } else {
        const char* home = getenv("HOME");
        // With HOME unset or empty the folder goes under /tmp.
        path = std::string(home && *home ? home : "/tmp") + "/.local/share/" + kApplicationFolder;
      }
    }
    _writablePath = normaliseFolder(path);
    // A folder that cannot be created is not reported; the path is returned anyway.
    createDirectory(_writablePath);
  }
  return _writablePath;
}

void FileUtils::setWritablePath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // An empty value makes the next getWritablePath recompute the default.
  _writablePath = normaliseFolder(path);  // "" restores the default
  if (!_writablePath.empty()) createDirectory(_writablePath);
}

// ------------------------------------------------------------ files

bool FileUtils::isFileExist(const std::string& filename) const {
  // Relative lookups can match a folder, so isRegularFile rejects those.
  if (isAbsolutePath(filename)) return isRegularFile(filename);
  return isRegularFile(fullPathForFilename(filename));
}

bool FileUtils::isDirectoryExist(const std::string& dirPath) const {
  if (dirPath.empty()) return false;
  if (isAbsolutePath(dirPath)) return isDirectory(dirPath);
  return isDirectory(fullPathForFilename(dirPath));
}

bool FileUtils::createDirectory(const std::string& dirPath) const {
  if (dirPath.empty()) return false;
  std::error_code ec;
  // Errors are ignored and the result depends only on whether a folder is there afterwards, so an
  // existing folder gives true.
  fs::create_directories(dirPath, ec);
  return isDirectory(dirPath);
}

bool FileUtils::removeDirectory(const std::string& dirPath) const {
  if (dirPath.empty() || !isDirectory(dirPath)) return false;
  std::error_code ec;
  // False when anything failed, which can leave part of the tree removed.
  fs::remove_all(dirPath, ec);
  return !ec;
}

bool FileUtils::removeFile(const std::string& filepath) const {
  return !filepath.empty() && ::unlink(filepath.c_str()) == 0;
}

bool FileUtils::renameFile(const std::string& oldFullPath, const std::string& newFullPath) const {
  // Both paths are used as given, without a search-path lookup.
  return ::rename(oldFullPath.c_str(), newFullPath.c_str()) == 0;
}

bool FileUtils::renameFile(const std::string& dirPath, const std::string& oldName,
                           const std::string& name) const {
  std::string dir = normaliseFolder(dirPath);
  // With the folder normalised, "saves" and "a" give "saves/a".
  return renameFile(dir + oldName, dir + name);
}

long FileUtils::getFileSize(const std::string& filepath) const {
  std::string full = isAbsolutePath(filepath) ? filepath : fullPathForFilename(filepath);
  struct stat st;
  if (!statPath(full, &st) || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size);
}

std::string FileUtils::getStringFromFile(const std::string& filename) const {
  std::string out;
  std::string full = fullPathForFilename(filename);
  // A missing file and an empty file both give "".
  if (full.empty() || !readWholeFile(full, &out)) return std::string();
  return out;
}

Data FileUtils::getDataFromFile(const std::string& filename) const {
  Data data;
  std::string content;
  std::string full = fullPathForFilename(filename);
  if (full.empty() || !readWholeFile(full, &content)) return data;
  data.copy(reinterpret_cast<const unsigned char*>(content.data()),
            static_cast<ssize_t>(content.size()));
  return data;
}

bool FileUtils::writeStringToFile(const std::string& content, const std::string& fullPath) const {
  return writeWholeFileAtomically(fullPath, content.data(), content.size());
}

bool FileUtils::writeDataToFile(const Data& data, const std::string& fullPath) const {
  return writeWholeFileAtomically(fullPath, data.getBytes(), static_cast<size_t>(data.getSize()));
}

std::string FileUtils::getFileExtension(const std::string& filePath) const {
  size_t slash = filePath.rfind('/');
  size_t dot = filePath.rfind('.');
  // The dot must come after the last slash: "dir.v2/file" gives "", "a/B.PNG" gives ".png" and
  // ".bashrc" gives ".bashrc".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = filePath.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// ------------------------------------------------------------ choosing

void FileUtils::setFileChooser(FileChooser chooser) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _fileChooser = std::move(chooser);
}

bool FileUtils::canChooseFile() const {
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The lock is released before PATH is scanned, so the file-system probing runs without holding
    // it.
    if (_fileChooser) return true;
  }
  return onPath("zenity") || onPath("kdialog");
}

std::string FileUtils::chooseFile(const std::string& initial) const {
  FileChooser chooser;
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // A copy is taken so that the dialog, which can block for a long time, runs without holding
    // _mutex.
    chooser = _fileChooser;
  }
  if (chooser) return chooser(initial);
  std::vector<std::string> args;
  if (onPath("zenity")) {
    args = {"zenity", "--file-selection"};
    if (!initial.empty()) args.push_back("--filename=" + initial);
  } else if (onPath("kdialog")) {
    // kdialog needs a start path, so "." stands in for an empty initial.
    args = {"kdialog", "--getopenfilename", initial.empty() ? std::string(".") : initial};
  } else {
    log("chooseFile: neither zenity nor kdialog is installed");
    return std::string();
  }
  std::string out;
  // Cancelling makes the dialog exit non-zero, which gives "".
  if (!runAndCapture(args, &out)) return std::string();  // cancelled or failed
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// ------------------------------------------------------------ plists

ValueMap FileUtils::getValueMapFromFile(const std::string& filename) const {
  std::string full = fullPathForFilename(filename);
  std::string content;
  if (full.empty() || !readWholeFile(full, &content)) {
    log("plist %s: not found", filename.c_str());
    return ValueMap();
  }
  Value v = parsePlist(content.data(), content.size(), filename, "dict");
  // Any failure has already given a null Value, so the type check turns it into an empty map.
  return v.getType() == Value::Type::MAP ? std::move(v.asValueMap()) : ValueMap();
}

ValueMap FileUtils::getValueMapFromData(const char* data, int size) const {
  // A null pointer or a size of zero or less gives an empty map without a log line.
  if (!data || size <= 0) return ValueMap();
  Value v = parsePlist(data, static_cast<size_t>(size), "(data)", "dict");
  return v.getType() == Value::Type::MAP ? std::move(v.asValueMap()) : ValueMap();
}

ValueVector FileUtils::getValueVectorFromFile(const std::string& filename) const {
  std::string content;
  std::string full = fullPathForFilename(filename);
  // Unlike getValueMapFromFile, a missing file gives an empty vector without a log line.
  if (full.empty() || !readWholeFile(full, &content)) return ValueVector();
  Value v = parsePlist(content.data(), content.size(), filename, "array");
  return v.getType() == Value::Type::VECTOR ? std::move(v.asValueVector()) : ValueVector();
}

NS_CC_END
