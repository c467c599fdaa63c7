// Inflate and CRC-32 throughput beside zlib and libdeflate. Builds a
// deterministic mixed corpus from files on this machine (headers, shared
// libraries, documentation; sorted paths, taken in turn), compresses it as
// raw deflate at zlib level 6 in 4 MB entries, and decodes every entry with
// our inflater through the real byte source and output sink (reading the
// compressed file through the platform table, 2048 bytes a read, writing to
// /dev/null), with our inflater in memory, with zlib's inflate and with
// libdeflate (memory to memory). Ours checks each entry's CRC-32 as the
// extractor does; the other output is compared with the corpus afterwards,
// outside the measured time.
//
//   bench_inflate [--size MB] [--save PATH | --load PATH] [--only NAME] [--repeat N]
//
// NAME is ours, ours-memory, zlib, libdeflate, crc-ours or crc-zlib: one run
// of that decoder only (bench/run.sh counts its instructions under
// callgrind, where the functions Bench* are the ones collected).
//
// Built with QSFX_BENCH_STUB_BUILD (bench/run.sh compiles it so, with the
// decoder, for i386 with the stub's -Os), it has neither zlib nor
// libdeflate: it loads a corpus saved by the native build (whose entry list
// lies beside it) and runs ours, ours-memory and crc-ours.
#include <fcntl.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#ifndef QSFX_BENCH_STUB_BUILD
#include <zlib.h>
#endif

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#if defined(QSFX_HAVE_LIBDEFLATE) && !defined(QSFX_BENCH_STUB_BUILD)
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

#ifndef QSFX_BENCH_STUB_BUILD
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

// The entry list, so that a build without zlib can load the corpus.
void SaveEntries(const std::string& path, const std::vector<Entry>& entries) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  for (const Entry& e : entries)
    fprintf(f, "%u %u %u %u %u\n", e.RawOffset, e.RawSize, e.CompressedOffset, e.CompressedSize,
            e.Crc);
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
  SaveEntries(save + ".entries", c->Entries);
}

#endif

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
  f = fopen((path + ".entries").c_str(), "r");
  if (!f) {
    fprintf(stderr, "no entry list at %s.entries\n", path.c_str());
    exit(1);
  }
  Entry e;
  while (fscanf(f, "%u %u %u %u %u", &e.RawOffset, &e.RawSize, &e.CompressedOffset,
                &e.CompressedSize, &e.Crc) == 5)
    c->Entries.push_back(e);
  fclose(f);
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

// Ours in memory: each entry's compressed bytes inflated straight into its
// place in `out` (no reads, no CRC-32), as libdeflate is run.
extern "C" __attribute__((noinline)) uint32_t BenchOursMemory(const Corpus* c, uint8_t* out) {
  uint32_t failures = 0;
  for (const Entry& e : c->Entries) {
    ResetOutputSink();
    if (InflateFromMemory(c->Compressed.data() + e.CompressedOffset, e.CompressedSize,
                          out + e.RawOffset) != 0)
      failures++;
  }
  return failures;
}

#ifndef QSFX_BENCH_STUB_BUILD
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

#endif

// Outside the measured functions: the output must be the corpus.
uint32_t Verify(const Corpus* c, const uint8_t* out) {
  return memcmp(out, c->Raw.data(), c->Raw.size()) != 0;
}

extern "C" __attribute__((noinline)) uint32_t BenchCrcOurs(const Corpus* c) {
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(c->Raw.data(), (uint32_t)c->Raw.size());
  return ~g_Decoder.Crc32Register;
}

// The corpus's CRC-32 the slow way (a check, outside the measured time).
uint32_t Crc32Bitwise(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

#ifndef QSFX_BENCH_STUB_BUILD
extern "C" __attribute__((noinline)) uint32_t BenchCrcZlib(const Corpus* c) {
  return (uint32_t)crc32(0, c->Raw.data(), (uInt)c->Raw.size());
}
#endif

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
#ifdef QSFX_BENCH_STUB_BUILD
    (void)megabytes;
    Abort("this build only loads a corpus (--load)");
#else
    std::string folder = save.substr(0, save.find_last_of('/'));
    if (!folder.empty() && folder != save) system(("mkdir -p '" + folder + "'").c_str());
    BuildCorpus(megabytes << 20, save, &corpus);
#endif
  }
  double mb = (double)corpus.Raw.size() / 1e6;
  Bytes out(corpus.Raw.size());
#ifdef QSFX_BENCH_STUB_BUILD
  const uint32_t expectedCrc = Crc32Bitwise(corpus.Raw);
#else
  const uint32_t expectedCrc = (uint32_t)crc32(0, corpus.Raw.data(), (uInt)corpus.Raw.size());
#endif

  // Each row runs once and gives its failures (output checked afterwards
  // where the decoder wrote into `out`).
  struct Row {
    const char* Only;
    const char* Name;
    std::function<uint32_t()> Run;
    bool WritesOut;
    double Best;
    uint32_t Failures;
  };
  std::vector<Row> rows = {
      {"ours", "ours (file -> /dev/null)", [&] { return BenchOurs(&corpus); }, false},
      {"ours-memory", "ours (memory)", [&] { return BenchOursMemory(&corpus, out.data()); }, true},
#ifndef QSFX_BENCH_STUB_BUILD
      {"zlib", "zlib inflate (memory)", [&] { return BenchZlib(&corpus, out.data()); }, true},
#ifdef QSFX_HAVE_LIBDEFLATE
      {"libdeflate", "libdeflate (memory)", [&] { return BenchLibdeflate(&corpus, out.data()); },
       true},
#endif
#endif
      {"crc-ours", g_Crc32Folding ? "CRC-32 ours (folding)" : "CRC-32 ours (braids)",
       [&] { return (uint32_t)(BenchCrcOurs(&corpus) != expectedCrc); }, false},
      // The word-wise update that processors without carry-less multiply run.
      {"crc-braids", "CRC-32 ours, braids alone",
       [&] {
         bool folding = g_Crc32Folding;
         g_Crc32Folding = false;
         uint32_t wrong = BenchCrcOurs(&corpus) != expectedCrc;
         g_Crc32Folding = folding;
         return wrong;
       },
       false},
#ifndef QSFX_BENCH_STUB_BUILD
      {"crc-zlib", "CRC-32 zlib crc32()",
       [&] { return (uint32_t)(BenchCrcZlib(&corpus) != expectedCrc); }, false},
#endif
  };

  if (!only.empty()) {
    for (Row& row : rows) {
      if (only != row.Only) continue;
      uint32_t r = row.Run();
      if (row.WritesOut) r += Verify(&corpus, out.data());
      printf("%s: %zu bytes out, %s\n", row.Only, corpus.Raw.size(), r ? "FAILED" : "ok");
      return r ? 1 : 0;
    }
    Abort("unknown --only");
  }

  printf("corpus: %.1f MB in %zu entries, %.1f MB compressed (zlib level 6, raw deflate)\n", mb,
         corpus.Entries.size(), (double)corpus.Compressed.size() / 1e6);
  for (Row& row : rows) {
    row.Best = 1e9;
    row.Failures = 0;
  }
  for (int r = 0; r < repeat; r++) {
    for (Row& row : rows) {
      memset(out.data(), 0, out.size());
      double t0 = Now();
      uint32_t f = row.Run();
      double t = Now() - t0;
      if (row.WritesOut) f += Verify(&corpus, out.data());
      row.Best = std::min(row.Best, t);
      row.Failures += f;
    }
  }
  for (const Row& row : rows)
    printf("  %-28s %8.1f MB/s%s\n", row.Name, mb / row.Best, row.Failures ? "  OUTPUT WRONG" : "");
  return 0;
}
