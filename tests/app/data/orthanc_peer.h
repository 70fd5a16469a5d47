// Orthanc as a DICOM peer of the task service: a generated configuration on
// free loopback ports, its own storage, AE title "ORTHANC", and "fernwick"
// at 127.0.0.1:4587 (the library's storage server) as the destination of
// retrieves. Started and ended by its process id.
//
// Its REST API is off unless start() is asked for it; then httpPort serves
// it on loopback and instancesOfSeries() asks it what it holds (needs
// libcurl: link CURL::libcurl where it is called).
#pragma once

#include <curl/curl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/loopback.h"

namespace peertest {

inline bool acceptsOn(uint16_t port) { return fwtest::acceptsOnLoopback(port); }

class OrthancPeer {
 public:
  OrthancPeer() = default;
  OrthancPeer(const OrthancPeer&) = delete;
  OrthancPeer& operator=(const OrthancPeer&) = delete;
  ~OrthancPeer() { stop(); }

  bool start(const std::string& folder, bool rest = false) {
    dir = folder;
    std::filesystem::create_directories(dir + "/db");
    port = fwtest::freeLoopbackPort();
    httpPort = fwtest::freeLoopbackPort();
    {
      std::ofstream cfg(dir + "/orthanc.json");
      cfg << "{ \"Name\": \"servicetest\", \"StorageDirectory\": \"" << dir << "/db\", \"IndexDirectory\": \"" << dir
          << "/db\", \"DicomAet\": \"ORTHANC\", \"DicomPort\": " << port
          << ", \"HttpServerEnabled\": " << (rest ? "true" : "false") << ", \"HttpPort\": " << httpPort
          << ", \"RemoteAccessAllowed\": false, \"AuthenticationEnabled\": false, \"DicomCheckCalledAet\": false,"
             " \"DicomAlwaysAllowEcho\": true, \"DicomAlwaysAllowStore\": true, \"DicomAlwaysAllowFind\": true,"
             " \"DicomAlwaysAllowGet\": true, \"DicomAlwaysAllowMove\": true,"
             " \"DicomModalities\": { \"viewer\": { \"AET\": \"fernwick\", \"Host\": \"127.0.0.1\", \"Port\": 4587,"
             " \"AllowGet\": true, \"AllowMove\": true } }, \"Plugins\": [], \"StorageCompression\": false }\n";
    }
    pid_ = fork();
    if (pid_ == 0) {
      int log = open((dir + "/orthanc.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      setpgid(0, 0);
      execlp("Orthanc", "Orthanc", (dir + "/orthanc.json").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (acceptsOn(port) && (!rest || acceptsOn(httpPort))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a held peer takes its end too
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Freezes the peer where it stands (SIGSTOP), or lets it go on (SIGCONT):
  // a transfer under way stays open, neither ending nor failing, until the
  // peer goes on (within the other side's reply timeout).
  void hold(bool held) const {
    if (pid_ > 0) kill(pid_, held ? SIGSTOP : SIGCONT);
  }

  // The reply body of a REST call on loopback (POST when `body` is given);
  // empty when the call fails or answers outside 2xx.
  std::string restCall(const std::string& path, const std::string& body = "") const {
    CURL* curl = curl_easy_init();
    if (!curl) return {};
    std::string reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(httpPort) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
      static_cast<std::string*>(out)->append(data, size * n);
      return size * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? reply : std::string();
  }
  // How many instances Orthanc holds of the series with this UID: the
  // entries of its "Instances" list as /tools/find reports it; -1 when the
  // call fails, 0 when the series is unknown.
  int instancesOfSeries(const std::string& seriesUID) const {
    const std::string reply = restCall(
        "/tools/find", "{\"Level\": \"Series\", \"Expand\": true, \"Query\": {\"SeriesInstanceUID\": \"" +
                           seriesUID + "\"}}");
    if (reply.empty()) return -1;
    const size_t key = reply.find("\"Instances\"");
    if (key == std::string::npos) return 0;
    const size_t open = reply.find('[', key), close = reply.find(']', key);
    if (open == std::string::npos || close == std::string::npos || close < open) return -1;
    int quotes = 0;
    for (size_t i = open; i < close; ++i) quotes += reply[i] == '"';
    return quotes / 2;
  }

  std::string dir;
  uint16_t port = 0;
  uint16_t httpPort = 0;

 private:
  pid_t pid_ = -1;
};

}  // namespace peertest
