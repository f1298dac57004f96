// quorvane-ptyfeed: stands in for a serial barcode reader. Opens a
// pseudo-terminal pair, prints the terminal's path on the first line of
// standard output, then sends each line read from standard input as one
// scan, ending with a carriage return as readers do. Holds the master open
// until standard input ends and then until it is stopped; the slave is let
// go at once, as the driver refuses a port another program has open.
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  int Master = -1, Slave = -1;
  char Name[256];
  if (openpty(&Master, &Slave, Name, nullptr, nullptr) != 0) {
    std::perror("quorvane-ptyfeed: openpty");
    return 1;
  }
  close(Slave);
  std::printf("%s\n", Name);
  std::fflush(stdout);
  std::string Line;
  while (std::getline(std::cin, Line)) {
    Line += '\r';
    if (write(Master, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) {
      std::perror("quorvane-ptyfeed: write");
      return 1;
    }
  }
  pause();
}
