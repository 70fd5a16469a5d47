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
