#pragma once

#include <string>

// Registers Vemo's identity (name "Vemo", identifier "org.vemo.Vemo", the project's version) with
// the platform layer. The app and the command-line tools call it first thing, so that they share
// one settings store and one set of keychain items.
void registerVemoBundle();

// "PROGRAM VERSION", what every Vemo program answers to --version.
std::string vemoVersionLine(const std::string& program);
