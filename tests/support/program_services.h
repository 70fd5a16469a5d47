// The end of the program's services for tests that start them, directly or
// through a screen (the Send window starts discovery and the task service,
// and with it the storage server): the services go as at the program's end
// (shell/AppDelegate.cpp, applicationWillExit) and in its order, so that no
// thread of theirs (the storage server's listener among them) outlives the
// case and runs on into the process's static destructors.
//
//   void TearDown() override {
//     ...                            // the case's screens first
//     fwtest::endProgramServices();
//     EXPECT_FALSE(fwtest::storageServerListens());
//   }
//
// Unlike the program's end, the DICOM library, the imaging registries and the
// singletons of the toolkit stay: a later case of the same process may use
// them, and each service here is made anew on its next use. UI thread only;
// link app_data.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/data/dataService.h"
#include "app/data/dicomDB.h"
#include "app/data/sniffer.h"
#include "app/online/adsApplication.h"
#include "app/online/statApplication.h"
#include "toolkit/foundation/NSFiles.h"

namespace fwtest {

// Discovery (its receive loop ends first, then its sweep), the task service
// (transfers, database thread, storage server), the new-version notice and
// its update service, the statistics. What does not exist is left alone.
inline void endProgramServices() {
  if (NSUI::sniffer* discovery = NSUI::sniffer::getInstanceIfExists()) {
    if (discovery->running) {
      discovery->stopRequested = true;
      while (discovery->running) NSUI::sleepFor(0, 5000000);
    }
    NSUI::sniffer::destroyInstance();
  }
  if (dataService* service = dataService::getInstanceIfExists()) {
    service->stop();
    dataService::destroyInstance();
  }
  if (ADS::adsApplication* notice = ADS::adsApplication::getInstanceIfExists()) {
    notice->stop();
    ADS::adsApplication::destroyInstance();
  }
  if (statApplication* stats = statApplication::getInstanceIfExists()) {
    stats->shutdown();
    statApplication::destroyInstance();
  }
}

// True when this process (not another one of the same network namespace)
// holds a TCP socket listening on `port`: the sockets listening there, from
// the namespace's tables, matched against the process's open files.
inline bool listensHere(uint16_t port) {
  std::set<std::string> listening;  // socket inodes
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) listening.insert(inode);
    }
  }
  if (listening.empty()) return false;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool found = false;
  while (dirent* entry = readdir(fds)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::strncmp(target, "socket:[", 8) != 0) continue;
    const std::string inode(target + 8, std::strcspn(target + 8, "]"));
    if (listening.count(inode)) found = true;
  }
  closedir(fds);
  return found;
}

// True while a storage server of this process listens on its port.
inline bool storageServerListens() { return listensHere(static_cast<uint16_t>(std::atoi(dicomDB::kPort))); }

}  // namespace fwtest
