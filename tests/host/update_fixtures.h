// Update packages made at test time: throwaway minisign key pairs (Debian's minisign, no password),
// gzip-compressed tar archives built entry by entry, and a look at a folder's whole content.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_folder.h"

namespace kestrune::testing {

inline std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

inline std::string unbase64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                    nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

// The same signature file under another trusted comment: only the global signature can tell.
inline std::string with_trusted_comment(const std::string& base64_signature, const std::string& comment) {
  std::string file = unbase64(base64_signature);
  const std::string prefix = "\ntrusted comment: ";
  const auto start = file.find(prefix) + prefix.size();
  file.replace(start, file.find('\n', start) - start, comment);
  return base64(file);
}

inline void run_quietly(const std::string& command) {
  if (std::system((command + " > /dev/null 2>&1 < /dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// A key pair that lives only as long as the test's folder.
class MinisignKeys {
 public:
  MinisignKeys(const TestFolder& folder, const std::string& name)
      : folder_(folder.path()),
        public_file_(folder_ / (name + ".pub")),
        secret_file_(folder_ / (name + ".key")) {
    run_quietly("minisign -G -W -p '" + public_file_.string() + "' -s '" + secret_file_.string() + "'");
  }

  // The form the configuration holds: the Base64 text of the whole public-key file.
  std::string public_key() const { return base64(read_file(public_file_)); }

  // The form the feed carries: the Base64 text of the whole signature file. Prehashed ("ED") unless
  // the legacy form ("Ed") is asked for.
  std::string sign(const std::string& bytes, const std::string& trusted_comment,
                   bool prehashed = true) const {
    const auto message = folder_ / "to-sign";
    const auto signature = folder_ / "to-sign.minisig";
    std::ofstream(message, std::ios::binary) << bytes;
    run_quietly(std::string("minisign -S ") + (prehashed ? "" : "-l ") + "-s '" + secret_file_.string() +
                "' -m '" + message.string() + "' -x '" + signature.string() + "' -t '" + trusted_comment +
                "'");
    return base64(read_file(signature));
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

struct ArchiveEntry {
  enum class Kind { file, folder, symbolic_link, hard_link, pipe, character_device };
  std::string path;
  Kind kind = Kind::file;
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};

inline std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::string bytes;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_set_bytes_in_last_block(writer, 1);  // no padding after the compressed stream
  archive_write_open(
      writer, &bytes, nullptr,
      [](archive*, void* out, const void* data, std::size_t size) -> la_ssize_t {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    using Kind = ArchiveEntry::Kind;
    switch (item.kind) {
      case Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Kind::symbolic_link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case Kind::hard_link:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case Kind::pipe:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case Kind::character_device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(writer, entry);
    if (item.kind == Kind::file) archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

// Every entry below the folder by relative path: "file <mode> <content>", "folder <mode>" or
// "link <target>". Links are not followed.
inline std::map<std::string, std::string> folder_content(const std::filesystem::path& folder) {
  std::map<std::string, std::string> content;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto relative = entry.path().lexically_relative(folder).string();
    const auto mode = [&] {
      struct stat status {};
      ::lstat(entry.path().c_str(), &status);
      char octal[8];
      std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(status.st_mode & 07777));
      return std::string(octal);
    };
    if (entry.is_symlink()) {
      content[relative] = "link " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      content[relative] = "folder " + mode();
    } else {
      content[relative] = "file " + mode() + " " + read_file(entry.path());
    }
  }
  return content;
}

}  // namespace kestrune::testing
