#include "Platform/Process.h"

#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace Mossquill {

void Process::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // The system's own reason, which QProcess would not give.
  if (::access(program.c_str(), X_OK) != 0)
    throw std::system_error(errno, std::generic_category(), "can't run " + program.string());
  QStringList list;
  for (const auto& argument : arguments) list.push_back(QString::fromStdString(argument));
  QProcess process;
  process.setProgram(QString::fromStdString(program.string()));
  process.setArguments(list);
  if (!process.startDetached())
    throw std::runtime_error("couldn't start " + program.string() + ": " +
                             process.errorString().toStdString());
}

std::int64_t Process::CurrentId() {
  return static_cast<std::int64_t>(::getpid());
}

}  // namespace Mossquill
