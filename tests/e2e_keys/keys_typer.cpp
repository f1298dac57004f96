// Reads texts from standard input, one per line in hexadecimal (so that any
// byte, CR and LF included, gets through), and types each with
// SendKeys(text, false), as the reader does. Writes
// "done <result>" or "error <message>" per text, flushed at once.
#include <cstdio>
#include <iostream>
#include <string>

#include "keys/keysend.h"
#include "platform/runtime/runtime.h"

int main() {
  std::string Line;
  while (std::getline(std::cin, Line)) {
    std::string Text;
    for (std::size_t i = 0; i + 1 < Line.size(); i += 2)
      Text += static_cast<char>(std::stoi(Line.substr(i, 2), nullptr, 16));
    std::string Answer;
    try {
      Answer = SendKeys(Text.c_str(), false) ? "done 1" : "done 0";
    } catch (const Exception& E) {
      Answer = "error " + E.Message();
    }
    std::printf("%s\n", Answer.c_str());
    std::fflush(stdout);
  }
}
