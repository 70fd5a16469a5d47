// A patient library in a temporary writable path, driven frame by frame: the
// real file, the real storage server on port 4587 (each case runs in a
// network namespace of its own) and the notifications it posts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/data/dicomDB.h"
#include "toolkit/foundation/NSDBUtil.h"

namespace libtest {

struct Post {
  int id = 0;
  unsigned frame = 0;
  std::string text;
  bool hasRow = false;
  std::vector<std::string> row;  // the series row of a 2001
};

class Library {
 public:
  Library();
  ~Library();

  std::string dir;       // scratch folder of the case
  std::string writable;  // dir + "/w/"
  std::string root() const { return writable + "kq/dicom/"; }
  std::string file() const { return root() + "dicomDB"; }

  dicomDB* db = nullptr;
  std::vector<Post> posts;
  std::vector<std::pair<std::string, bool>> stored;  // store outcomes
  unsigned frame = 0;

  void start();
  void stop();
  void step(int frames = 1);
  // Pumps frames until pred holds or the seconds run out; pred's last value.
  bool pumpUntil(const std::function<bool()>& pred, double seconds = 30);
  // Pumps until the library has posted, and the centre delivered, every
  // change of the stores so far, then a few frames more.
  void drain(double seconds = 60);
  size_t count(int id) const;

  // A query on a connection of its own: rows of texts.
  std::vector<std::vector<std::string>> rows(const std::string& sql);
  std::string scalar(const std::string& sql);
};

// The statements (for the sqlite3 shell) of a library file as it was made
// before the indexes for the recovery, the first image of a series and the
// favourites' details: its tables, version row and indexes.
extern const char* const kEarlierSchema;
// Rows for a library file (sqlite3 shell statements): patients of two
// studies of two series each; series 1 (of study 1, of patient 1) holds `big`
// images, every other series one; as many favourites, details and neighbours
// as series. Patient p has studies 2p-1 and 2p, series 4p-3 to 4p, in folders
// "P<p>/S<study>/E<series>/".
std::string libraryRows(int series, int big);
// What the rows hold, in a few numbers per table.
extern const char* const kRowsDigest;

// A small tmpfs mounted over the library's root: a disk that can be filled
// or made read-only. The process must be in a mount namespace of its own
// (fwtest::enterPrivateMountNamespace, before any thread starts). When it
// goes, the library stops, then the disk is unmounted.
class SmallDisk {
 public:
  // size as mount's option gives it ("4m").
  SmallDisk(Library& lib, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return isMounted; }
  // Why the mount failed.
  const std::string& why() const { return reason; }
  // Fills the disk with files of one page in `folder` (made here), named
  // 0, 1, ..., until one no longer fits (it may be there, shorter); the
  // number of whole ones.
  int fill(const std::string& folder);
  // The bytes left for files.
  size_t freeBytes() const;
  bool remount(bool readOnly);

 private:
  Library& lib;
  std::string root;
  bool isMounted = false;
  std::string reason;
};

// Writes dir/long_uid<ending>.dcm, a small CT file whose SOP Instance UID is
// 300 characters long (longer than a record holds) followed by ending; its
// path. Files of different endings differ only after the 300th character.
std::string writeLongUidFile(const std::string& dir, const std::string& ending = "");

// Runs a shell command; its exit status.
int sh(const std::string& command);
// Every regular file under a folder (full paths), dot-folders included.
std::vector<std::string> allFiles(const std::string& folder);
std::string readAll(const std::string& path);

// A discovery announcement as peers send it (flat JSON, before base64);
// appid null leaves the field out.
std::string announcement(const std::string& ip, const std::string& command, const char* appid = "A1",
                         const std::string& name = "peer", const std::string& msg = "dicom_node_recognize");

}  // namespace libtest
