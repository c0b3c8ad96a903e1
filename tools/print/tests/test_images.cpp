// Fixture writers and the tool runner declared in test_images.h.
#include "test_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Makes scratch folders, writes PNG and TIFF fixtures, and runs the tool as a child process,
// collecting its output and exit code. Both runners build file actions and a null-ended argument
// array, spawn the tool, close their copy of the child's end, read until the output ends and only
// then wait for the child. RunTool uses pipes and helper threads so that no stream can block
// another; RunToolOnTerminal uses a pseudo terminal. Failures to set up throw std::runtime_error.
extern char** environ;

namespace print_test {

ScratchDir::ScratchDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/pagecolor-print-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the real
  // path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The overload with an error code does not report failure by throwing, which a destructor must
  // not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since writing to an unopened stream sets the error state.
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing file reads as empty, so callers cannot tell the two apart.
  if (!file) return std::string();
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WritePng(const std::string& path, int width, int height, int colorType, int bitDepth,
              const std::vector<uint8_t>& pixels, bool interlaced,
              const std::vector<uint8_t>& paletteRgb) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, where they become an exception.
  if (setjmp(png_jmpbuf(png))) {
    std::fclose(file);
    throw std::runtime_error("libpng failed writing " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, bitDepth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Three bytes make one palette entry; an incomplete last one is left out.
  for (size_t i = 0; i + 2 < paletteRgb.size(); i += 3)
    palette.push_back({paletteRgb[i], paletteRgb[i + 1], paletteRgb[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // Rows in pixels are packed to whole bytes: 5 pixels of 4 bits take 3. libpng knows this size
  // once the header is set.
  size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(&pixels[y * rowBytes]);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("cannot write " + path);
  for (const TiffPage& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Small strips give even tiny images several: 5 rows make 3 strips.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    if (pages.size() > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    }
    // Rounds up to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2.
    size_t rowBytes = (static_cast<size_t>(page.width) * page.samplesPerPixel * page.bitsPerSample + 7) / 8;
    for (int y = 0; y < page.height; ++y)
      TIFFWriteScanline(tif, const_cast<uint8_t*>(&page.pixels[y * rowBytes]), y, 0);
    // Ends this page's directory, so the fields set next belong to the following page.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

RunResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& stdoutPath, const std::string* stdinBytes) {
  // Writing to a closed pipe then returns an error instead of killing the test process. The
  // setting stays in force afterwards and is inherited by the tool.
  std::signal(SIGPIPE, SIG_IGN);  // a tool that stops reading standard input
  int out[2], err[2], in[2] = {-1, -1};
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  if (stdinBytes != nullptr && pipe(in) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutPath.empty())
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so the copies are made before the other ends are closed.
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  if (stdinBytes != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // If the child kept the write end of its own input open, it would never see the end of that
    // input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }

  // argv and envp only borrow pointers into these strings, so the vectors must stay unchanged
  // until the spawn.
  std::vector<std::string> argStrings = {PRINT_TOOL};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& add) {
      // The "=" is part of the comparison, so PATH= does not replace PATHX=.
      return entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1);
    });
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid;
  int spawned = posix_spawn(&pid, PRINT_TOOL, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A write end left open in this process would keep the read loops below from ever ending.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) throw std::runtime_error("cannot run " PRINT_TOOL);
  std::thread inWriter;
  if (stdinBytes != nullptr) {
    close(in[0]);
    // Written from a thread, because a tool that produces output before it has read everything
    // would otherwise block against this process with both pipes full.
    inWriter = std::thread([&] {
      size_t at = 0;
      while (at < stdinBytes->size()) {
        ssize_t n = write(in[1], stdinBytes->data() + at, stdinBytes->size() - at);
        // A tool that quits early makes the write fail, which simply ends the feeding.
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(in[1]);
    });
  }
  RunResult result;
  // Both outputs are drained at once, or a full error pipe could stall the tool while this side
  // waits for standard output. The thread touches only result.err, the loop below only result.out,
  // so no lock is needed.
  std::thread errReader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, n);
  });
  char buffer[65536];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  errReader.join();
  if (inWriter.joinable()) inWriter.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Waiting before the pipes were drained could hang on a tool blocked in a write.
  waitpid(pid, &status, 0);
  // A death by signal is reported as a shell does: signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunToolOnTerminal(const std::vector<std::string>& args) {
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams go to the terminal, so everything arrives in result.err in the order
  // written and result.out stays empty.
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argStrings = {PRINT_TOOL};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, PRINT_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the terminal's side open, the read loop would not end.
  close(slave);
  if (spawned != 0) throw std::runtime_error("cannot run " PRINT_TOOL);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  // Reading ends with EIO once the child has closed the terminal.
  while ((n = read(master, buffer, sizeof buffer)) > 0) result.err.append(buffer, n);
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace print_test
