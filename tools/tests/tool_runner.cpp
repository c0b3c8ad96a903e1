/*
 * Launches a tool as a child process, captures what it prints, and converts between image files
 * and in-memory samples for the tests to compare. File access goes through one pair of whole-file
 * helpers: captured output and image parsing share the reader, image writing uses the writer.
 * Directories handed out are recorded in a file-wide list whose destructor deletes them at normal
 * program exit, so tests need no cleanup of their own.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace pagecolor_tool_test {

namespace {

// Directories made by FreshDir, removed when the test program ends.
struct MadeDirs {
  std::vector<std::string> dirs;
  ~MadeDirs() {
    // The error_code overload reports a failed removal through ec instead of throwing out of a
    // destructor.
    std::error_code ec;
    for (const std::string& dir : dirs) std::filesystem::remove_all(dir, ec);
  }
};
MadeDirs madeDirs;

}  // namespace

std::string FreshDir(const std::string& name) {
  // The process id keeps test programs running at the same time apart. Within one program the name
  // must be unique, since a repeated name wipes the earlier directory.
  std::string dir =
      ::testing::TempDir() + "pagecolor-tools-" + std::to_string(getpid()) + "-" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  madeDirs.dirs.push_back(dir);
  return dir;
}

std::string ReadFileBytes(const std::string& path) {
  // Opening at the end makes tellg() the file size. A file that can't be opened yields an empty
  // string, just like an empty file.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ToolResult RunTool(const std::vector<std::string>& argv) {
  // Numbers the capture files so that each call in this process gets its own pair.
  static int counter = 0;
  const std::string base = ::testing::TempDir() + "pagecolor-run-" + std::to_string(getpid()) +
                           "-" + std::to_string(counter++);
  // Output goes to files rather than pipes, so a tool that prints a lot can't block while the
  // parent sits in waitpid.
  const std::string outPath = base + ".out";
  const std::string errPath = base + ".err";
  ToolResult result;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path to the program. It returns only on
    // failure.
    execv(args[0], args.data());
    // _exit skips static destructors; a plain exit here would run the child's copy of madeDirs and
    // delete the parent's directories.
    _exit(127);
  }
  int status = 0;
  // If fork fails, status keeps its initial -1. A tool killed by signal 11 gives 139.
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = ReadFileBytes(outPath);
  result.err = ReadFileBytes(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

namespace {

// Next header token, skipping white space and comments.
bool Token(const std::string& s, size_t* pos, std::string* token) {
  // Loops because a comment may be followed by more white space or another comment.
  for (;;) {
    while (*pos < s.size() && std::isspace(static_cast<unsigned char>(s[*pos]))) ++*pos;
    if (*pos < s.size() && s[*pos] == '#') {
      while (*pos < s.size() && s[*pos] != '\n') ++*pos;
      continue;
    }
    break;
  }
  size_t start = *pos;
  while (*pos < s.size() && !std::isspace(static_cast<unsigned char>(s[*pos]))) ++*pos;
  *token = s.substr(start, *pos - start);
  // Leaves *pos on the white space that ended the token, which ReadPnm relies on to find the
  // samples. False means the input ran out.
  return !token->empty();
}

}  // namespace

bool ReadPnm(const std::string& path, Pnm* image, std::string* error) {
  const std::string s = ReadFileBytes(path);
  // Starts just past the two-byte magic number.
  size_t pos = 2;
  std::string t;
  if (s.size() < 3 || s[0] != 'P') {
    *error = path + ": not a PNM file";
    return false;
  }
  const char kind = s[1];
  if (kind == '7') {
    for (;;) {
      if (!Token(s, &pos, &t)) {
        *error = path + ": PAM header ends early";
        return false;
      }
      if (t == "ENDHDR") break;
      std::string v;
      // The value is consumed even for an unknown key, which keeps keys and values in step.
      Token(s, &pos, &v);
      if (t == "WIDTH") image->width = std::stoi(v);
      if (t == "HEIGHT") image->height = std::stoi(v);
      if (t == "DEPTH") image->depth = std::stoi(v);
      if (t == "MAXVAL") image->maxval = std::stoi(v);
      if (t == "TUPLTYPE") image->tupleType = v;
    }
  } else if (kind == '4' || kind == '5' || kind == '6') {
    Token(s, &pos, &t);
    image->width = std::stoi(t);
    Token(s, &pos, &t);
    image->height = std::stoi(t);
    // P4 headers carry no maxval; its unpacked samples are 0 or 1.
    image->maxval = 1;
    if (kind != '4') {
      Token(s, &pos, &t);
      image->maxval = std::stoi(t);
    }
    image->depth = kind == '6' ? 3 : 1;
  } else {
    *error = path + ": unsupported PNM kind P" + std::string(1, kind);
    return false;
  }
  // For "P5\n2 1\n255\n" pos is 10 after the last token, so the samples start at 11. Skipping more
  // would swallow samples that happen to equal white space.
  ++pos;  // the single white-space byte before the samples
  // Above 255 a sample takes two bytes, which the one-byte sample vector can't hold.
  if (image->maxval > 255 || image->width <= 0 || image->height <= 0) {
    *error = path + ": unsupported size or MAXVAL";
    return false;
  }
  const size_t pixels = static_cast<size_t>(image->width) * image->height;
  if (kind == '4') {
    // P4 rows are padded to whole bytes: width 203 takes 26 bytes, leaving 5 unused bits.
    const size_t rowBytes = (image->width + 7) / 8;
    if (s.size() < pos + rowBytes * image->height) {
      *error = path + ": samples end early";
      return false;
    }
    image->samples.resize(pixels);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const uint8_t byte = static_cast<uint8_t>(s[pos + y * rowBytes + x / 8]);
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 of the row, shifted right by
        // 5.
        image->samples[static_cast<size_t>(y) * image->width + x] = (byte >> (7 - x % 8)) & 1;
      }
    }
    return true;
  }
  const size_t count = pixels * image->depth;
  // Bytes beyond the first image are ignored.
  if (s.size() < pos + count) {
    *error = path + ": samples end early";
    return false;
  }
  image->samples.assign(s.begin() + pos, s.begin() + pos + count);
  return true;
}

void WritePnm(const std::string& path, const Pnm& image) {
  std::string header;
  if (image.depth == 1) {
    header = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n" +
             std::to_string(image.maxval) + "\n";
  } else if (image.depth == 3 && image.tupleType.empty()) {
    header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n" +
             std::to_string(image.maxval) + "\n";
  } else {
    // Reached for other depths, and for depth 3 with a tuple type, which P6 has no field for.
    header = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " +
             std::to_string(image.height) + "\nDEPTH " + std::to_string(image.depth) +
             "\nMAXVAL " + std::to_string(image.maxval) + "\nTUPLTYPE " + image.tupleType +
             "\nENDHDR\n";
  }
  WriteFileBytes(path, header + std::string(image.samples.begin(), image.samples.end()));
}

}  // namespace pagecolor_tool_test
