// Texts for GTK widgets: the program's Windows-1252 captions in GTK's UTF-8
// with GTK's mnemonic marker.
#pragma once

#include <string>

// "&x" marks x as the mnemonic ("_x" in GTK), "&&" is a plain "&", and a
// plain "_" stays a plain "_". The result is UTF-8.
std::string MnemonicLabel(const std::string& Caption);
