// Inflate and CRC-32 throughput beside zlib and libdeflate. Builds a
// deterministic mixed corpus from files on this machine (headers, shared
// libraries, documentation; sorted paths, taken in turn), compresses it as
// raw deflate at zlib level 6 in 4 MB entries, and decodes every entry with
// our inflater through the real byte source and output sink (reading the
// compressed file through the platform table, writing to /dev/null), with
// zlib's inflate and with libdeflate (memory to memory). Ours checks each
// entry's CRC-32 as the extractor does; the others' output is compared with
// the corpus afterwards, outside the measured time.
//
//   bench_inflate [--size MB] [--save PATH | --load PATH] [--only NAME] [--repeat N]
//
// NAME is ours, zlib, libdeflate, crc-ours or crc-zlib: one run of that
// decoder only (bench/run.sh counts its instructions under callgrind, where
// the functions Bench* are the ones collected).
#include <fcntl.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef QSFX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "decode/decoder.h"
#include "platform/platform_posix.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Entry {
  uint32_t RawOffset, RawSize;
  uint32_t CompressedOffset, CompressedSize;
  uint32_t Crc;
};

struct Corpus {
  Bytes Raw;
  Bytes Compressed;
  std::vector<Entry> Entries;
  std::string CompressedPath;  // the compressed entries as one file
};

const uint32_t kEntrySize = 4u << 20;

void ListFiles(const std::string& dir, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFiles(path, out);
    else if (S_ISREG(st.st_mode) && st.st_size > 0)
      out->push_back(path);
  }
}

bool ReadFileInto(const std::string& path, Bytes* out, size_t limit) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while (out->size() < limit && (n = fread(buffer, 1, sizeof buffer, f)) > 0)
    out->insert(out->end(), buffer, buffer + std::min(n, limit - out->size()));
  fclose(f);
  return true;
}

// Files from three kinds of places, taken in turn, until `size` bytes.
Bytes BuildRaw(size_t size) {
  const char* roots[] = {"/usr/include", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc"};
  std::vector<std::string> lists[3];
  for (int r = 0; r < 3; r++) ListFiles(roots[r], &lists[r]);
  Bytes raw;
  size_t next[3] = {0, 0, 0};
  while (raw.size() < size) {
    bool any = false;
    for (int r = 0; r < 3 && raw.size() < size; r++) {
      if (next[r] >= lists[r].size()) continue;
      any = true;
      // Large libraries contribute their first 2 MB only.
      Bytes file;
      ReadFileInto(lists[r][next[r]++], &file, 2u << 20);
      raw.insert(raw.end(), file.begin(), file.begin() + std::min(file.size(), size - raw.size()));
    }
    if (!any) break;
  }
  return raw;
}

Bytes DeflateRaw(const uint8_t* data, size_t size) {
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, size));
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = (uInt)size;
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void Save(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  fclose(f);
}

void BuildCorpus(size_t size, const std::string& save, Corpus* c) {
  c->Raw = BuildRaw(size);
  for (uint32_t at = 0; at < c->Raw.size(); at += kEntrySize) {
    uint32_t n = std::min<uint32_t>(kEntrySize, (uint32_t)c->Raw.size() - at);
    Bytes z = DeflateRaw(c->Raw.data() + at, n);
    Entry e = {at, n, (uint32_t)c->Compressed.size(), (uint32_t)z.size(),
               (uint32_t)crc32(0, c->Raw.data() + at, n)};
    c->Compressed.insert(c->Compressed.end(), z.begin(), z.end());
    c->Entries.push_back(e);
  }
  c->CompressedPath = save + ".z";
  Save(save + ".raw", c->Raw);
  Save(c->CompressedPath, c->Compressed);
}

void LoadCorpus(const std::string& path, Corpus* c) {
  c->CompressedPath = path + ".z";
  FILE* f = fopen((path + ".raw").c_str(), "rb");
  if (!f) {
    fprintf(stderr, "no corpus at %s\n", path.c_str());
    exit(1);
  }
  fclose(f);
  ReadFileInto(path + ".raw", &c->Raw, SIZE_MAX);
  ReadFileInto(path + ".z", &c->Compressed, SIZE_MAX);
  // Entry boundaries: re-found by inflating each entry with zlib.
  uint32_t raw = 0, compressed = 0;
  while (raw < c->Raw.size()) {
    z_stream z = {};
    inflateInit2(&z, -15);
    uint32_t n = std::min<uint32_t>(kEntrySize, (uint32_t)c->Raw.size() - raw);
    Bytes out(n);
    z.next_in = c->Compressed.data() + compressed;
    z.avail_in = (uInt)(c->Compressed.size() - compressed);
    z.next_out = out.data();
    z.avail_out = n;
    inflate(&z, Z_FINISH);
    Entry e = {raw, n, compressed, (uint32_t)z.total_in, (uint32_t)crc32(0, out.data(), n)};
    inflateEnd(&z);
    c->Entries.push_back(e);
    raw += n;
    compressed += e.CompressedSize;
  }
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

void Abort(const char* what) {
  fprintf(stderr, "bench_inflate: %s\n", what);
  exit(1);
}
void ReadFailed(int) { Abort("read failed"); }
void CheckWrite(int32_t written, int32_t expected) {
  if (written != expected) Abort("write failed");
}
void OutOfMemory() { Abort("out of memory"); }

}  // namespace

// The measured functions (named for callgrind's --toggle-collect).
extern "C" __attribute__((noinline)) uint32_t BenchOurs(const Corpus* c) {
  uint32_t failures = 0;
  FileHandle archive = g_Platform.OpenFile(c->CompressedPath.c_str(), kShareDenyWrite);
  FileHandle sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (archive == kNoFile || sink == kNoFile) Abort("cannot open the corpus or /dev/null");
  for (const Entry& e : c->Entries) {
    ByteSource& source = g_Decoder.Source;
    g_Platform.SeekFile(archive, (int32_t)e.CompressedOffset, kSeekSet);
    source.Archive = archive;
    source.RemainingCompressed = e.CompressedSize;
    source.Encrypted = false;
    source.Spanned = false;
    ResetByteSource();
    ResetOutputSink();
    g_Decoder.Sink.Output = sink;
    g_Decoder.Crc32Register = 0xFFFFFFFFu;
    int result = Inflate();
    OutputSink& out = g_Decoder.Sink;
    if (out.Count > 0) {
      UpdateCrc32(out.OutputBuffer, (uint32_t)out.Count);
      CheckWrite(g_Platform.WriteFile(sink, out.OutputBuffer, (uint32_t)out.Count), out.Count);
    }
    if (result != 0 || ~g_Decoder.Crc32Register != e.Crc) failures++;
  }
  g_Platform.CloseFile(archive);
  g_Platform.CloseFile(sink);
  return failures;
}

extern "C" __attribute__((noinline)) uint32_t BenchZlib(const Corpus* c, uint8_t* out) {
  uint32_t failures = 0;
  for (const Entry& e : c->Entries) {
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(c->Compressed.data() + e.CompressedOffset);
    z.avail_in = e.CompressedSize;
    z.next_out = out + e.RawOffset;
    z.avail_out = e.RawSize;
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) failures++;
    inflateEnd(&z);
  }
  return failures;
}

extern "C" __attribute__((noinline)) uint32_t BenchLibdeflate(const Corpus* c, uint8_t* out) {
  uint32_t failures = 0;
#ifdef QSFX_HAVE_LIBDEFLATE
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (const Entry& e : c->Entries) {
    if (libdeflate_deflate_decompress(d, c->Compressed.data() + e.CompressedOffset,
                                      e.CompressedSize, out + e.RawOffset, e.RawSize,
                                      nullptr) != LIBDEFLATE_SUCCESS)
      failures++;
  }
  libdeflate_free_decompressor(d);
#else
  (void)c;
  (void)out;
#endif
  return failures;
}

// Outside the measured functions: the output must be the corpus.
uint32_t Verify(const Corpus* c, const uint8_t* out) {
  return memcmp(out, c->Raw.data(), c->Raw.size()) != 0;
}

extern "C" __attribute__((noinline)) uint32_t BenchCrcOurs(const Corpus* c) {
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(c->Raw.data(), (uint32_t)c->Raw.size());
  return ~g_Decoder.Crc32Register;
}

extern "C" __attribute__((noinline)) uint32_t BenchCrcZlib(const Corpus* c) {
  return (uint32_t)crc32(0, c->Raw.data(), (uInt)c->Raw.size());
}

int main(int argc, char** argv) {
  size_t megabytes = 100;
  std::string save = "build/bench/corpus", load, only;
  int repeat = 3;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc)
      megabytes = (size_t)atoi(argv[++i]);
    else if (a == "--save" && i + 1 < argc)
      save = argv[++i];
    else if (a == "--load" && i + 1 < argc)
      load = argv[++i];
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--repeat" && i + 1 < argc)
      repeat = atoi(argv[++i]);
    else {
      fprintf(stderr,
              "usage: %s [--size MB] [--save PATH | --load PATH] [--only NAME] [--repeat N]\n",
              argv[0]);
      return 2;
    }
  }

  InstallPosixPlatform();
  BuildCrc32Table();
  if (!AllocateWorkBuffers()) Abort("no work buffers");
  g_Decoder.Hooks.ReadFailed = ReadFailed;
  g_Decoder.Hooks.CheckWrite = CheckWrite;
  g_Decoder.Hooks.OutOfMemory = OutOfMemory;

  Corpus corpus;
  if (!load.empty()) {
    LoadCorpus(load, &corpus);
  } else {
    std::string folder = save.substr(0, save.find_last_of('/'));
    if (!folder.empty() && folder != save) system(("mkdir -p '" + folder + "'").c_str());
    BuildCorpus(megabytes << 20, save, &corpus);
  }
  double mb = (double)corpus.Raw.size() / 1e6;
  Bytes out(corpus.Raw.size());

  if (!only.empty()) {
    uint32_t r = 0;
    if (only == "ours")
      r = BenchOurs(&corpus);
    else if (only == "zlib")
      r = BenchZlib(&corpus, out.data()) + Verify(&corpus, out.data());
    else if (only == "libdeflate")
      r = BenchLibdeflate(&corpus, out.data()) + Verify(&corpus, out.data());
    else if (only == "crc-ours")
      r = BenchCrcOurs(&corpus) != BenchCrcZlib(&corpus);
    else if (only == "crc-zlib")
      r = BenchCrcZlib(&corpus) == 0;
    else
      Abort("unknown --only");
    printf("%s: %zu bytes out, %s\n", only.c_str(), corpus.Raw.size(), r ? "FAILED" : "ok");
    return r ? 1 : 0;
  }

  printf("corpus: %.1f MB in %zu entries, %.1f MB compressed (zlib level 6, raw deflate)\n", mb,
         corpus.Entries.size(), (double)corpus.Compressed.size() / 1e6);
  struct Row {
    const char* Name;
    double Best;
    uint32_t Failures;
  };
  std::vector<Row> rows = {{"ours (file -> /dev/null)", 1e9, 0},
                           {"zlib inflate (memory)", 1e9, 0},
                           {"libdeflate (memory)", 1e9, 0},
                           {"CRC-32 ours", 1e9, 0},
                           {"CRC-32 zlib crc32()", 1e9, 0}};
  const uint32_t expectedCrc = (uint32_t)crc32(0, corpus.Raw.data(), (uInt)corpus.Raw.size());
  for (int r = 0; r < repeat; r++) {
    for (size_t k = 0; k < rows.size(); k++) {
      memset(out.data(), 0, out.size());
      double t0 = Now();
      uint32_t f = 0;
      switch (k) {
        case 0:
          f = BenchOurs(&corpus);
          break;
        case 1:
          f = BenchZlib(&corpus, out.data());
          break;
        case 2:
          f = BenchLibdeflate(&corpus, out.data());
          break;
        case 3:
          f = BenchCrcOurs(&corpus) != expectedCrc;
          break;
        case 4:
          f = BenchCrcZlib(&corpus) != expectedCrc;
          break;
      }
      double t = Now() - t0;
      if (k == 1 || k == 2) f += Verify(&corpus, out.data());
      rows[k].Best = std::min(rows[k].Best, t);
      rows[k].Failures += f;
    }
  }
#ifndef QSFX_HAVE_LIBDEFLATE
  rows[2].Best = 0;
#endif
  for (const Row& row : rows) {
    if (row.Best <= 0) {
      printf("  %-28s (not built)\n", row.Name);
      continue;
    }
    printf("  %-28s %8.1f MB/s%s\n", row.Name, mb / row.Best, row.Failures ? "  OUTPUT WRONG" : "");
  }
  return 0;
}
