// Test-only, for a body inside a private network namespace: an /etc of the
// test's own whose name service would answer (a hosts file, and a DNS server
// on 127.0.0.53 that counts the queries it gets), watched for every file the
// C library opens there. Activity() tells whether anything asked it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/netns.h"

namespace vinv::netns_test {

class NameServiceWatch {
 public:
  // The empty text when the watch is in place, else what failed.
  std::string Start() {
    std::string problem = PrivateEtc({
        {"nsswitch.conf", "hosts: files dns\n"},
        {"hosts", "127.0.0.1 localhost\n127.0.0.9 lab-switch-c\n"},
        {"resolv.conf", "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n"},
    });
    if (!problem.empty()) return "private /etc: " + problem;
    dns_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(0x7F000035);  // 127.0.0.53
    if (dns_ < 0 || ::bind(dns_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      return std::string("DNS socket on 127.0.0.53:53: ") + std::strerror(errno);
    }
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch_ < 0 || ::inotify_add_watch(watch_, "/etc", IN_OPEN | IN_ACCESS) < 0) {
      return std::string("inotify on /etc: ") + std::strerror(errno);
    }
    return {};
  }
  ~NameServiceWatch() {
    if (dns_ >= 0) ::close(dns_);
    if (watch_ >= 0) ::close(watch_);
  }

  // What asked the name service since the last call: "opened /etc/hosts",
  // "DNS query", ...; empty when nothing did.
  std::string Activity() {
    std::string seen;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = ::read(watch_, events, sizeof events)) > 0) {
      for (char* p = events; p < events + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        seen += std::string(e->mask & IN_OPEN ? "opened" : "read") + " /etc/" +
                (e->len > 0 ? e->name : "") + "; ";
        p += sizeof(inotify_event) + e->len;
      }
    }
    char query[512];
    while (::recv(dns_, query, sizeof query, 0) > 0) seen += "DNS query; ";
    return seen;
  }

 private:
  int dns_ = -1;
  int watch_ = -1;
};

}  // namespace vinv::netns_test
