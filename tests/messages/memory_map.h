// Test helper: what the process's memory map says about an address.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// The protection /proc/self/maps shows for Address ("---p", "rwxp", ...),
// or "" when nothing is mapped there.
inline std::string MappingAt(const void* Address) {
  std::ifstream Maps("/proc/self/maps");
  const auto a = reinterpret_cast<std::uintptr_t>(Address);
  std::string Line;
  while (std::getline(Maps, Line)) {
    unsigned long Lo = 0, Hi = 0;
    char Perms[5] = {};
    if (std::sscanf(Line.c_str(), "%lx-%lx %4s", &Lo, &Hi, Perms) == 3 && Lo <= a && a < Hi) return Perms;
  }
  return "";
}
