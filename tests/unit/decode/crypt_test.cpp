// Traditional ZIP decryption against archives that zip and 7-Zip encrypt at
// test time: the header check (CRC byte, or time byte with a data
// descriptor), stored and deflated entries decrypting below both decoders,
// wrong and missing passwords, and entries too short for a header.
#include "tests/unit/decode/decode_support.h"

namespace {

const char kPassword[] = "Secret pw";

class DecodeCrypt : public DecodeTest {
 protected:
  struct Made {
    FirstZipEntry Info;
    Bytes Zip;
  };
  // Runs a shell command that makes an archive of `file` at `zip`.
  Made Make(const std::string& command) {
    Made made;
    std::remove(TempPath("c.zip").c_str());
    EXPECT_TRUE(RunCommand("cd '" + dir_ + "' && " + command)) << command;
    made.Zip = ReadWholeFile(TempPath("c.zip"));
    EXPECT_TRUE(ReadFirstZipEntry(made.Zip, &made.Info)) << command;
    return made;
  }

  static uint8_t CheckByte(const FirstZipEntry& info) {
    return (info.Flags & 8) ? (uint8_t)(info.DosTime >> 8) : (uint8_t)(info.Crc >> 24);
  }

  // Extracts the entry as the extractor does: header check, then the
  // decoder for its method over the decrypted data.
  EntryRun Extract(const Made& made, const char* password, int* checked) {
    EntryOptions options;
    options.Offset = made.Info.DataOffset;
    options.CompressedSize = made.Info.CompressedSize;
    options.Encrypted = true;
    *checked = -1;
    options.Before = [&] { *checked = CheckEncryptionHeader(password, CheckByte(made.Info)); };
    return RunEntry(
        made.Zip,
        [&]() -> int {
          if (*checked != 1) return -1;
          if (made.Info.Method == 8) return Inflate();
          uint16_t cell;
          while (NextByte(&cell)) PutByte((uint8_t)cell);
          return 0;
        },
        options);
  }
};

TEST_F(DecodeCrypt, ArchivesMadeByTools) {
  Bytes data = TextData(20000, 17);
  WriteTemp("plain.txt", data);
  struct Tool {
    const char* Name;
    const char* Command;
    uint16_t Method;
    bool Descriptor;  // written to a pipe: data descriptor, time check byte
  };
  const Tool tools[] = {
      {"zip -P, deflated", "zip -q -P 'Secret pw' c.zip plain.txt", 8, false},
      {"zip -P, stored", "zip -q -0 -P 'Secret pw' c.zip plain.txt", 0, false},
      {"zip -P to a pipe", "zip -q -P 'Secret pw' - plain.txt | cat > c.zip", 8, true},
      {"7z ZipCrypto, deflated", "7z a -tzip -mem=ZipCrypto '-pSecret pw' c.zip plain.txt", 8,
       false},
      {"7z ZipCrypto, stored", "7z a -tzip -mx=0 -mem=ZipCrypto '-pSecret pw' c.zip plain.txt", 0,
       false},
  };
  for (const Tool& tool : tools) {
    Made made = Make(tool.Command);
    ASSERT_TRUE(made.Info.Flags & 1) << tool.Name << ": not encrypted";
    ASSERT_EQ(made.Info.Method, tool.Method) << tool.Name;
    if (tool.Descriptor) {
      ASSERT_TRUE(made.Info.Flags & 8) << tool.Name << ": no data descriptor";
    }
    int checked;
    EntryRun run = Extract(made, kPassword, &checked);
    EXPECT_EQ(checked, 1) << tool.Name;
    EXPECT_EQ(run.Result, 0) << tool.Name;
    EXPECT_TRUE(run.Output == data) << tool.Name;
    EXPECT_EQ(run.Crc, made.Info.Crc) << tool.Name;

    // Another letter case is another password: refused at the header, or
    // (one time in 256) passed there and caught by the CRC.
    EntryRun wrong = Extract(made, "secret pw", &checked);
    EXPECT_TRUE(checked == 0 || wrong.Crc != made.Info.Crc) << tool.Name;
  }
}

TEST_F(DecodeCrypt, NoPasswordReadsNothing) {
  Bytes file = RandomData(100, 1);
  EntryOptions options;
  int checked = -1;
  uint32_t remaining = 0;
  options.Before = [&] {
    checked = CheckEncryptionHeader(nullptr, 0);
    remaining = g_Decoder.Source.RemainingCompressed;
  };
  RunEntry(
      file, [] { return 0; }, options);
  EXPECT_EQ(checked, 0);
  EXPECT_EQ(remaining, 100u);
  EXPECT_TRUE(g_FaultRecord.ReadSizes.empty());
}

// An entry whose compressed size cannot hold the 12 header bytes, or whose
// header the file cannot deliver, is read error 14.
TEST_F(DecodeCrypt, HeaderMissingIsReadError14) {
  struct Case {
    const char* Name;
    size_t FileBytes;
    int64_t CompressedSize;
    std::vector<uint32_t> Reads;
  };
  const Case cases[] = {
      {"compressed size 11", 100, 11, {}},
      {"compressed size 0", 100, 0, {}},
      {"file ends inside the header", 8, 40, {12}},
  };
  for (const Case& c : cases) {
    g_HookLog = HookLog();
    g_FaultRecord.ReadSizes.clear();
    EntryOptions options;
    options.CompressedSize = c.CompressedSize;
    uint32_t remaining = 0;
    options.Before = [&] {
      remaining = g_Decoder.Source.RemainingCompressed;
      CheckEncryptionHeader(kPassword, 0);
    };
    EntryRun run = RunEntry(
        RandomData(c.FileBytes, 2), [] { return 0; }, options);
    EXPECT_EQ(run.StopCode, 14) << c.Name;
    EXPECT_EQ(g_HookLog.ReadFailures, std::vector<int>{14}) << c.Name;
    EXPECT_EQ(g_Decoder.Source.RemainingCompressed, remaining) << c.Name << ": size unchanged";
    EXPECT_EQ(g_FaultRecord.ReadSizes, c.Reads) << c.Name;
  }
}

}  // namespace
