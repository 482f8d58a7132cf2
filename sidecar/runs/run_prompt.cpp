/*
 * Turns a request's prompt and attached images into what the agent reads: files beside the run,
 * with the image paths listed at the end of the prompt text. `prompt_with_images` comes first and
 * `write_run_prompt` second, since the second writes what the first prepared. On this machine the
 * first call already writes the images; for a remote host it only records each path with a pointer
 * to its bytes. The caller's image vector must therefore stay alive and unchanged until
 * `write_run_prompt` has returned.
 */
#include "sidecar/runs/run_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "sidecar/runs/run_placement.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

std::string image_extension(std::string_view media_type) {
  if (media_type == "image/jpeg") return ".jpg";
  if (media_type == "image/gif") return ".gif";
  if (media_type == "image/webp") return ".webp";
  // Every other media type, not just image/png, ends up with this extension.
  return ".png";
}

// The position keeps names distinct when media types repeat: a JPEG followed by two GIFs gives
// image-1.jpg, image-2.gif and image-3.gif.
std::string image_file_name(const std::vector<RunImage>& images, std::size_t index) {
  return "image-" + std::to_string(index + 1) + image_extension(images[index].media_type);
}

// Writes `content` to a new file of mode 0600, making its folder.
Result<void> write_prompt_file(const fs::path& file, std::string_view content) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return failure("Cannot make " + file.parent_path().string() + ": " + error.message());
  // O_NOFOLLOW makes the open fail if the file's own name is a symbolic link, and O_CLOEXEC keeps
  // the descriptor out of programs started meanwhile.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure("Cannot write " + file.string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  // One write may take only part of the content, so each pass resumes at the first unwritten byte.
  // Empty content skips the loop and leaves an empty file.
  while (written < content.size()) {
    const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // The reason is copied before close, which may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return failure("Cannot write " + file.string() + ": " + why);
    }
    written += static_cast<std::size_t>(count);
  }
  // Some file systems report a failed write only at close, so success is not answered before it.
  if (::close(fd) != 0) return failure("Cannot write " + file.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace

RunResult<RunPrompt> prompt_with_images(std::string prompt, const std::vector<RunImage>& images,
                                        std::string_view run_id, const fs::path& data_folder,
                                        const RemoteAccess* remote) {
  RunPrompt with{std::move(prompt), {}};
  if (images.empty()) return with;
  with.text += "\n\nAttached images:";
  if (remote) {
    for (std::size_t index = 0; index < images.size(); ++index) {
      std::string file = remote_run_folder(*remote, run_id) + "/images/" + image_file_name(images, index);
      with.text += "\n- " + file;
      // The path is moved away here, so it must already have been appended to the text.
      with.remote_images.emplace_back(std::move(file), &images[index].bytes);
    }
    return with;
  }
  fs::path folder = local_run_folder(data_folder, run_id) / "images";
  std::error_code error;
  // The error is not examined here: without the folder the stream below fails to open, and that
  // refuses the run.
  fs::create_directories(folder, error);
  for (std::size_t index = 0; index < images.size(); ++index) {
    fs::path file = folder / image_file_name(images, index);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(images[index].bytes.data(), static_cast<std::streamsize>(images[index].bytes.size()));
    if (!out)
      return std::unexpected(run_refusal("IMAGE_NOT_WRITTEN", "Cannot write " + file.string() + ".", 500));
    with.text += "\n- " + file.string();
  }
  return with;
}

RunResult<std::string> write_run_prompt(const RunPrompt& prompt, const AgentProgram& program,
                                        std::string_view run_id, const fs::path& data_folder,
                                        const RemoteAccess* remote) {
  if (remote) {
    std::string file = remote_run_folder(*remote, run_id) + "/prompt";
    auto written = remote->write_file(file, prompt.text);
    // After the first failure the remaining images are skipped, so the refusal carries the error
    // that came first.
    for (const auto& [image, bytes] : prompt.remote_images) {
      if (written) written = remote->write_file(image, *bytes);
    }
    if (!written) return std::unexpected(run_refusal("PROMPT_NOT_WRITTEN", written.error(), 502));
    return file;
  }
  if (!program.standard_input) return std::string();
  // Any local account could read it on the agent's command line.
  fs::path file = local_run_folder(data_folder, run_id) / "prompt";
  // What is written is the program's own standard input, whereas the remote branch writes the
  // prompt text itself.
  if (auto written = write_prompt_file(file, *program.standard_input); !written)
    return std::unexpected(run_refusal("PROMPT_NOT_WRITTEN", written.error(), 500));
  return file.string();
}

}  // namespace kestrune::sidecar
