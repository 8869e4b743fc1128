#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace Mossquill::Tests {

// An "xdg-open" of the test's own, first on the search path while it lives: it notes the address it is
// given, then runs the body.
class StandInOpener {
 public:
  explicit StandInOpener(const std::string& body) : path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    QFile script(folder_.filePath("xdg-open"));
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Seen() + "'\n" + body + "\n").c_str());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("PATH", (folder_.path().toStdString() + ":" + path_).c_str(), 1);
  }
  ~StandInOpener() { ::setenv("PATH", path_.c_str(), 1); }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

  // The addresses it was given, one a line.
  std::string Given() const {
    std::ifstream in(Seen(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string Seen() const { return folder_.filePath("seen").toStdString(); }

  QTemporaryDir folder_;
  std::string path_;
};

// What xdg-open says and does where nothing can open the address.
inline const std::string NoMethodAvailable =
    "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3";

}  // namespace Mossquill::Tests
