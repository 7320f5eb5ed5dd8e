#include "sysinfo/sysinfo.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <arpa/inet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace sysinfo {
namespace {

std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

int LeadingNumber(const std::string& s) {
  int n = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 100000; ++i) n = n * 10 + (s[i] - '0');
  return i == 0 ? 0 : n;
}

// Value of a "Key: <n> kB" line of /proc/meminfo, in bytes; -1 when absent.
int64_t MeminfoBytes(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  const size_t key_len = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, key_len, key) != 0 || line.size() <= key_len || line[key_len] != ':') continue;
    long long kib = 0;
    if (std::sscanf(line.c_str() + key_len + 1, "%lld", &kib) != 1 || kib < 0) return -1;
    return static_cast<int64_t>(kib) * 1024;
  }
  return -1;
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) return "";
    auto start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

// First MAC and IPv4 address of an interface that is up and not loopback.
void NetworkFacts(std::string* mac, std::string* ip) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (a->ifa_addr->sa_family == AF_PACKET && mac->empty()) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      if (ll->sll_halen != 6) continue;
      char text[18];
      std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1],
                    ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
      *mac = text;
    } else if (a->ifa_addr->sa_family == AF_INET && ip->empty()) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) *ip = text;
    }
  }
  freeifaddrs(list);
}

// Field values must not break the "key=value;" framing.
std::string Clean(const std::string& v) {
  std::string out;
  for (char c : v) out += (c == ';' || c == '=' || static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  return out;
}

}  // namespace

OsName GetOsName() {
  OsName os;
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = Unquote(line.substr(eq + 1));
    if (key == "NAME") os.name = value;
    if (key == "VERSION_ID") os.major = LeadingNumber(value);
  }
  if (os.name.empty()) {
    utsname u{};
    if (uname(&u) == 0) {
      os.name = u.sysname;
      os.major = LeadingNumber(u.release);
    }
  }
  return os;
}

std::string OsNameText() {
  OsName os = GetOsName();
  return os.name + "." + std::to_string(os.major);
}

int64_t TotalMemoryBytes() { return MeminfoBytes("MemTotal"); }

int64_t AvailableMemoryBytes() { return MeminfoBytes("MemAvailable"); }

std::string CollectTerminalInfo(int size) {
  std::string mac, ip;
  NetworkFacts(&mac, &ip);
  const std::vector<std::pair<const char*, std::string>> fields = {
      {"host", HostName()}, {"os", OsNameText()}, {"mac", mac}, {"ip", ip}, {"cpu", CpuModel()}};
  std::string out;
  for (const auto& [key, value] : fields) {
    std::string field = std::string(key) + "=" + Clean(value) + ";";
    if (out.size() + field.size() <= static_cast<size_t>(size < 0 ? 0 : size)) out += field;
  }
  return out;
}

}  // namespace sysinfo

int CTP_GetSystemInfo(char* buf, int& length) {
  if (!buf) return -1;
  std::string info = sysinfo::CollectTerminalInfo(sysinfo::kTerminalInfoMax);
  std::memcpy(buf, info.data(), info.size());
  length = static_cast<int>(info.size());
  return 0;
}
