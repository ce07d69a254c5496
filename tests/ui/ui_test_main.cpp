// The widget tests' main: an offscreen application for every test, and the
// helper mode in which this program plays another instance that holds a
// named lock ("--hold-lock NAME": take it, print "held", keep it until the
// standard input closes).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "util/named_lock.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold-lock") == 0) {
    dorvan::TNamedLock lock = dorvan::SetMutex(argv[2]);
    std::cout << (lock.Held() ? "held" : "refused") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
