// The part of the tool's work that no line splitting or pattern search can
// save: read a file in blocks of the tool's buffer size into a text reserved
// at twice its size (optionally keeping a second copy of its bytes, as the tool
// once did for a rewrite that fails part way), then write the text back over
// the file.
//
//   g++ -O2 -I. -o floor bench/floor.cc && ./floor FILE [--keep-copy]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "source/open_file.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool keep_copy = argc > 2 && std::strcmp(argv[2], "--keep-copy") == 0;
  int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  std::string text, copy;
  text.reserve(static_cast<std::size_t>(st.st_size) * 2 + 2);
  if (keep_copy) copy.reserve(static_cast<std::size_t>(st.st_size));
  char block[prefacer::OpenFile::kCapacity];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) {
    text.append(block, static_cast<std::size_t>(n));
    if (keep_copy) copy.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  fd = open(argv[1], O_WRONLY);
  if (fd < 0) return 1;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written ? 0 : 1;
}
