// The report a run leaves in its target folder: report.xml in the Digital Forensics XML form
// and report.csv, each listing every file with its place on the source and its SHA-256.
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/photo_builders.h"
#include "common/process_util.h"
#include "common/test_util.h"
#include "common/xml_check.h"
#include "engine/Report.h"
#include "engine/Sha256.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string Slurp(const std::string& path) {
  const Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

std::string Sha(const Bytes& b) { return engine::Sha256Hasher::Hex(b.data(), b.size()); }

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(engine::Sha256Hasher::Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(engine::Sha256Hasher::Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(engine::Sha256Hasher::Hex(two.data(), two.size()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes in pieces that do not fall on block edges.
  engine::Sha256Hasher sha;
  const std::string a(997, 'a');
  size_t left = 1000000;
  while (left > 0) {
    const size_t n = std::min(left, a.size());
    sha.Update(a.data(), n);
    left -= n;
  }
  EXPECT_EQ(sha.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Where the processor has SHA instructions they are used; the portable code must give the
// same digests, for lengths around block edges and in pieces of odd sizes.
TEST(Sha256, PortableCodeAgreesWithTheProcessors) {
  Bytes data(70000);
  uint32_t x = 12345;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  engine::Sha256Hasher portable(false), cpu;
  for (const size_t n : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{119},
                         size_t{128}, size_t{4097}, data.size()}) {
    SCOPED_TRACE(n);
    portable.Update(data.data(), n);
    cpu.Update(data.data(), n);
    EXPECT_EQ(portable.HexDigest(), cpu.HexDigest());
  }
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 1000 + 1) {
    const size_t n = std::min(step, data.size() - at);
    portable.Update(data.data() + at, n);
    cpu.Update(data.data() + at, n);
  }
  EXPECT_EQ(portable.HexDigest(), cpu.HexDigest());
  engine::Sha256Hasher portableAbc(false);
  portableAbc.Update("abc", 3);
  EXPECT_EQ(portableAbc.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Builds a card of four photos and runs the program on it in the constructor. gtest's ASSERT
// macros can't be used there, so each test checks result.code before it reads the output. The
// folder is a member, so it lasts as long as the test's object.
struct ReportRun {
  testutil::TempDir dir;
  photobuild::Card card;
  std::string source;
  testutil::RunResult result;
  explicit ReportRun(const std::vector<std::string>& extra = {})
      : card({photobuild::DatedJpeg(20000, 1, "2024:05:01 10:15:30", 640, 480), imagebuild::Jpeg(9000, 2),
              photobuild::ExifTiff(true, "2023:12:31 23:59:59", 320, 200, 30000), imagebuild::Jpeg(15000, 3)}) {
    // A name with markup and a control character, which the XML must carry safely.
    source = dir / "card & <one>\x01.raw";
    testutil::WriteFile(source, card.bytes);
    std::vector<std::string> argv{SNW_RECOVER_BINARY};
    // Extra options go before the source and the target folder.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(source);
    argv.push_back(dir / "out");
    result = testutil::Run(argv);
  }
};

TEST(CliReport, ListsEveryFileWithItsPlaceOnTheSourceAndItsHash) {
  ReportRun run;
  ASSERT_EQ(run.result.code, 0) << run.result.err;
  const std::string xml = Slurp(run.dir / "out/report.xml");
  xmlcheck::Parser parser(xml);
  const auto root = parser.Parse();
  ASSERT_TRUE(root) << parser.Error() << "\n" << xml;
  // No DFXML schema ships with the system; where one is given, it is checked against too.
  if (const char* schema = std::getenv("SNW_DFXML_SCHEMA"); schema && fs::exists(schema)) {
    testutil::SpawnOptions o;
    o.searchPath = true;
    const auto lint =
        testutil::Run({"xmllint", "--noout", "--schema", std::string(schema), run.dir / "out/report.xml"}, o);
    EXPECT_EQ(lint.code, 0) << lint.err;
  }
  EXPECT_EQ(root->name, "dfxml");
  EXPECT_EQ(root->attrs.at("xmlns"), "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML");
  EXPECT_EQ(root->attrs.at("version"), "1.2.0");
  const xmlcheck::Node* creator = root->First("creator");
  ASSERT_TRUE(creator);
  EXPECT_EQ(creator->TextOf("program"), "snapwell-recover");
  EXPECT_EQ(creator->TextOf("version"), "2.0.0.14");
  const xmlcheck::Node* env = creator->First("execution_environment");
  ASSERT_TRUE(env);
  EXPECT_NE(env->TextOf("command_line").find("snapwell-recover"), std::string::npos);
  EXPECT_EQ(env->TextOf("start_time").size(), 25u) << env->TextOf("start_time");
  EXPECT_LE(env->TextOf("start_time"), env->TextOf("snw:end_time"));
  const xmlcheck::Node* source = root->First("source");
  ASSERT_TRUE(source);
  // The control character became '?'; the markup came back as it was.
  EXPECT_EQ(source->TextOf("image_filename"), run.dir / "card & <one>?.raw");
  EXPECT_EQ(source->TextOf("image_size"), std::to_string(run.card.bytes.size()));
  EXPECT_EQ(root->TextOf("snw:outcome"), "completed");

  const auto objects = root->All("fileobject");
  ASSERT_EQ(objects.size(), 4u);
  const std::vector<std::string> names = {"img.jpg", "img1.jpg", "img.tif", "img2.jpg"};
  const std::vector<std::string> kinds = {"JPEG", "JPEG", "TIFF", "JPEG"};
  std::istringstream csv(Slurp(run.dir / "out/report.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "name,kind,size,offset,byte_runs,sha256,status,capture_time,width,height,origin,card_path");
  for (size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const xmlcheck::Node& f = *objects[i];
    const Bytes file = testutil::ReadFile(run.dir / ("out/" + f.TextOf("filename")));
    EXPECT_EQ(f.TextOf("filename"), names[i]);
    EXPECT_EQ(file, run.card.photos[i]);
    EXPECT_EQ(f.TextOf("filesize"), std::to_string(file.size()));
    EXPECT_EQ(f.TextOf("snw:kind"), kinds[i]);
    const xmlcheck::Node* hash = f.First("hashdigest");
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->attrs.at("type"), "sha256");
    EXPECT_EQ(hash->text, Sha(file));
    const xmlcheck::Node* runs = f.First("byte_runs");
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->All("byte_run").size(), 1u);
    const xmlcheck::Node& br = *runs->All("byte_run")[0];
    EXPECT_EQ(br.attrs.at("img_offset"), std::to_string(run.card.offsets[i]));
    EXPECT_EQ(br.attrs.at("len"), std::to_string(file.size()));
    EXPECT_EQ(br.attrs.at("file_offset"), "0");
    // The same file on its own line of the CSV.
    ASSERT_TRUE(std::getline(csv, line));
    const std::string off = std::to_string(run.card.offsets[i]);
    const std::string size = std::to_string(file.size());
    EXPECT_EQ(line.substr(0, line.find(",kept,")),
              names[i] + "," + kinds[i] + "," + size + "," + off + "," + off + "+" + size + "," + Sha(file));
  }
  EXPECT_FALSE(std::getline(csv, line)) << line;
}

// A cell a spreadsheet would take for a formula, or that begins with a control character,
// is text: quoted with a leading '; separators, quotes and line breaks stay inside their cell.
TEST(CliReport, CsvCellsAreTextNeverFormulas) {
  const struct {
    std::string name, cell;
  } cases[] = {
      {"=HYPERLINK(\"http://attacker.example/\")", "\"'=HYPERLINK(\"\"http://attacker.example/\"\")\""},
      {"+1", "\"'+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\ttab", "\"'\ttab\""},
      {"\rcr", "\"'\rcr\""},
      {"a,b.jpg", "\"a,b.jpg\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"img-1.jpg", "img-1.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::ReportFile f;
    f.Name = c.name;
    f.Kind = "jpg";
    f.Sha256 = std::string(64, 'a');
    const std::string csv = engine::ReportCsv({f});
    const std::string row = csv.substr(csv.find('\n') + 1);
    EXPECT_EQ(row.substr(0, c.cell.size() + 1), c.cell + ",") << row;
  }
}

TEST(CliReport, NoReportWritesNone) {
  ReportRun run({"--no-report"});
  ASSERT_EQ(run.result.code, 0) << run.result.err;
  // img2.jpg is the last photo on the card, so its presence shows that the run wrote its files and
  // left out just the reports.
  EXPECT_TRUE(fs::exists(run.dir / "out/img2.jpg"));
  EXPECT_FALSE(fs::exists(run.dir / "out/report.xml"));
  EXPECT_FALSE(fs::exists(run.dir / "out/report.csv"));
}

}  // namespace
