#include "Platform/Files/ZipFile.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Errors.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

struct ReaderFree {
  void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// The refusal every caller sees, with what was wrong as its cause.
[[noreturn]] void Refuse(const std::string& why) {
  try {
    throw std::runtime_error(why);
  } catch (const std::runtime_error&) {
    std::throw_with_nested(Core::InvalidDataError(ZipFile::RefusedText));
  }
}

[[noreturn]] void FailedToWrite(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool Inside(const fs::path& root, const fs::path& path) {
  const auto relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// The folder the entry goes to, made when missing; refused when links already there would lead it out.
fs::path MadeFolder(const fs::path& root, const fs::path& folder) {
  fs::create_directories(folder);
  const auto real = fs::canonical(folder);
  if (real != root && !Inside(root, real)) Refuse("a folder leads outside: " + folder.string());
  return real;
}

class FileOut {
 public:
  FileOut(const fs::path& path, mode_t mode) : path_(path) {
    // O_NOFOLLOW: a link put there beforehand is not followed out of the folder.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) FailedToWrite("file not created", path, errno);
    // A replaced file keeps its old permissions otherwise.
    if (::fchmod(fd_, mode) != 0) FailedToWrite("file permissions not set", path, errno);
  }
  ~FileOut() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOut(const FileOut&) = delete;
  FileOut& operator=(const FileOut&) = delete;

  void Write(const char* data, std::size_t size) {
    while (size > 0) {
      const auto written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        FailedToWrite("file not written", path_, errno);
      }
      data += written;
      size -= std::size_t(written);
    }
  }
  void Close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) FailedToWrite("file not written", path_, errno);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

std::string EntryName(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return {};
}

void CheckKind(archive_entry* entry, const std::string& name) {
  if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) Refuse("a link: " + name);
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR) Refuse("neither a file nor a folder: " + name);
}

void Unpack(archive* reader, archive_entry* entry, const fs::path& target, std::uint64_t& total,
            const ZipFile::Limits& limits) {
  const mode_t mode = (archive_entry_perm(entry) & S_IXUSR) ? 0755 : 0644;
  FileOut out(target, mode);
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const auto read = archive_read_data(reader, buffer.data(), buffer.size());
    if (read == 0) break;
    if (read < 0) Refuse(std::string("unreadable data: ") + (archive_error_string(reader) ?: "?"));
    total += std::uint64_t(read);
    if (total > limits.TotalBytes) Refuse("more than " + std::to_string(limits.TotalBytes) + " bytes");
    out.Write(buffer.data(), std::size_t(read));
  }
  out.Close();
}

}  // namespace

std::string ZipFile::Limits::ToString() const {
  return "Limits { TotalBytes = " + std::to_string(TotalBytes) + ", Entries = " + std::to_string(Entries) +
         " }";
}

fs::path ZipFile::SafeName(const std::string& name) {
  std::string text = name;
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty() || text.front() == '/') return {};
  const bool driveLetter = text.size() >= 2 && text[1] == ':' &&
                           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  if (driveLetter) return {};
  fs::path safe;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('/', start), text.size());
    const auto part = text.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") safe /= part;
    start = end + 1;
  }
  return safe;
}

void ZipFile::ExtractToDirectory(const fs::path& archivePath, const fs::path& folder, const Limits& limits) {
  fs::create_directories(folder);
  const auto root = fs::canonical(folder);

  Reader reader(archive_read_new());
  if (!reader) throw std::bad_alloc();
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const int error = archive_errno(reader.get());
    if (error == ENOENT || error == EACCES || error == EIO || error == EPERM)
      throw fs::filesystem_error("archive not opened", archivePath,
                                 std::error_code(error, std::generic_category()));
    Refuse(std::string("not a zip: ") + (archive_error_string(reader.get()) ?: "?"));
  }

  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN)
      Refuse(std::string("unreadable entry: ") + (archive_error_string(reader.get()) ?: "?"));
    if (++entries > limits.Entries) Refuse("more than " + std::to_string(limits.Entries) + " entries");

    const auto name = EntryName(entry);
    CheckKind(entry, name);
    const auto relative = SafeName(name);
    const bool isFolder = archive_entry_filetype(entry) == AE_IFDIR;
    if (relative.empty()) {
      // "./" names the folder itself; anything else without a safe name is refused.
      if (isFolder && !name.empty() && SafeName("x/" + name) == "x") continue;
      Refuse("a name that leads elsewhere: " + name);
    }
    const auto target = root / relative;
    if (!Inside(root, target)) Refuse("a name that leads elsewhere: " + name);
    if (isFolder) {
      MadeFolder(root, target);
      continue;
    }
    const auto parent = MadeFolder(root, target.parent_path());
    Unpack(reader.get(), entry, parent / target.filename(), total, limits);
  }
}

}  // namespace Mossquill
