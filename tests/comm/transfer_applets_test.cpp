// DownloadFile in a runtime process: the assembled applet transfer_fixtures/download.lvs
// run by build/bin/lumivarra fetches files of 0 bytes, 1 byte and 10 MB from
// `python3 -m http.server` on 127.0.0.1 into memory and into a file; the MD5 it prints
// and the file it wrote must match what was served. A termination signal ends a
// download whose server never answers.
#include "tests/stop_budget.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "tests/comm/runtime_run.h"

namespace {

std::string Md5OfFile(const std::string &path)
{
    std::string command = "md5sum '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    char line[256] = "";
    if (pipe) {
        if (!fgets(line, sizeof line, pipe)) line[0] = 0;
        pclose(pipe);
    }
    return std::string(line).substr(0, 32);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Lower(std::string text)
{
    for (char &c : text) c = (char)tolower((unsigned char)c);
    return text;
}

TEST(TransferApplets, HttpServerFilesIntoMemoryAndFiles)
{
    char folderTemplate[] = "/tmp/lv_transfer_XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    std::string folder = folderTemplate;
    struct Served {
        const char *name;
        size_t size;
    } files[] = {{"empty.bin", 0}, {"one.bin", 1}, {"ten.bin", 10u << 20}};
    for (const Served &f : files) {
        std::string bytes(f.size, 0);
        for (size_t i = 0; i < f.size; i++) bytes[i] = (char)(i * 131 + (i >> 12));
        std::ofstream(folder + "/" + f.name, std::ios::binary) << bytes;
    }
    RuntimeRun server;
    ASSERT_TRUE(server.Spawn({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                              "--directory", folder}));
    ASSERT_TRUE(server.WaitFor(") ...", 20000)) << server.text;
    int port = 0;
    size_t at = server.text.find(" port ");
    ASSERT_NE(at, std::string::npos) << server.text;
    port = atoi(server.text.c_str() + at + 6);
    ASSERT_GT(port, 0) << server.text;

    for (const Served &f : files) {
        SCOPED_TRACE(f.name);
        std::string served = folder + "/" + f.name, written = folder + "/out_" + f.name;
        RuntimeRun run;
        run.folder = "transfer_fixtures";
        ASSERT_TRUE(run.Start("download", {"-url", "http://127.0.0.1:" + std::to_string(port) + "/" + f.name,
                                           "-file", written}));
        ASSERT_TRUE(run.WaitEnd(60000)) << run.text;
        EXPECT_TRUE(run.ExitedWith(0)) << run.status << ": " << run.text;
        std::string size = std::to_string(f.size);
        EXPECT_NE(Lower(run.text).find("mem " + Md5OfFile(served) + " " + size), std::string::npos) << run.text;
        EXPECT_NE(run.text.find("FILE 0 " + size), std::string::npos) << run.text;
        EXPECT_TRUE(ReadFile(written) == ReadFile(served));
        remove(written.c_str());
    }
    for (const Served &f : files) remove((folder + "/" + f.name).c_str());
    rmdir(folder.c_str());
}

TEST(TransferApplets, ATerminationSignalEndsAStalledDownload)
{
    TestListener listener;  // takes the connection and never answers
    RuntimeRun run;
    run.folder = "transfer_fixtures";
    ASSERT_TRUE(run.Start("download", {"-url", "http://127.0.0.1:" + std::to_string(listener.port) + "/stall",
                                       "-file", "/nonexistent/never"}));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0) << run.text;
    EXPECT_FALSE(ReadCount(peer, 4).empty());  // the request is on its way: the runtime waits for the reply
    auto start = std::chrono::steady_clock::now();
    kill(run.pid, SIGTERM);
    EXPECT_TRUE(run.WaitEnd(5000)) << run.text;
    EXPECT_LT(MillisecondsSince(start), 2 * kStopBudgetMs) << run.text;
    EXPECT_EQ(run.text.find("MEM"), std::string::npos) << run.text;
    close(peer);
}


// The same applet against pyftpdlib (Debian's python3-pyftpdlib): a binary download into
// memory, an ASCII one (";type=a") into a file equal to what curl's ASCII download gets,
// uploads from "data" and from "file" byte-exact on the server's disk, and an "async"
// download stepped by ContinueAsyncOperation. In CI the server must be there: a missing
// pyftpdlib fails the test.
TEST(TransferApplets, FtpDownloadsAndUploadsAgainstPyftpdlib)
{
    char folderTemplate[] = "/tmp/lv_ftp_XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    std::string folder = folderTemplate, home = folder + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    std::string binary(1 << 20, 0), text, source(10000, 0);
    for (size_t i = 0; i < binary.size(); i++) binary[i] = (char)(i * 151 + (i >> 9));
    for (int line = 0; line < 500; line++) text += "line " + std::to_string(line) + " of the text\n";
    for (size_t i = 0; i < source.size(); i++) source[i] = (char)(i % 251);
    std::ofstream(home + "/bin.dat", std::ios::binary) << binary;
    std::ofstream(home + "/text.txt", std::ios::binary) << text;
    std::ofstream(folder + "/src.bin", std::ios::binary) << source;

    RuntimeRun server;
    ASSERT_TRUE(server.Spawn({"/usr/bin/python3", "-u", LV_FTPD_SCRIPT, home, "120"}));
    ASSERT_TRUE(server.WaitFor("PORT ", 20000)) << server.text;
    ASSERT_TRUE(server.WaitFor("\n", 5000)) << server.text;
    int port = atoi(server.text.c_str() + server.text.find("PORT ") + 5);
    ASSERT_GT(port, 0) << server.text;
    std::string base = "ftp://lv:secret@127.0.0.1:" + std::to_string(port) + "/";

    RuntimeRun run;
    run.folder = "transfer_fixtures";
    ASSERT_TRUE(run.Start("ftp", {"-get", base + "bin.dat", "-ascii", base + "text.txt;type=a", "-file",
                                  folder + "/ascii.txt", "-putdata", base + "updata.bin", "-putfile",
                                  base + "upfile.bin", "-src", folder + "/src.bin"}));
    ASSERT_TRUE(run.WaitEnd(60000)) << run.text;
    EXPECT_TRUE(run.ExitedWith(0)) << run.status << ": " << run.text;
    std::string md5 = Md5OfFile(home + "/bin.dat"), size = std::to_string(binary.size());
    EXPECT_NE(Lower(run.text).find("mem " + md5 + " " + size), std::string::npos) << run.text;
    EXPECT_NE(Lower(run.text).find("async " + md5 + " " + size + " "), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("ASCII 0 "), std::string::npos) << run.text;
    std::string curlCopy = folder + "/curl.txt";
    std::string curl = "curl -s --max-time 30 -o '" + curlCopy + "' '" + base + "text.txt;type=a'";
    ASSERT_EQ(system(curl.c_str()), 0);
    EXPECT_FALSE(ReadFile(curlCopy).empty());
    EXPECT_TRUE(ReadFile(folder + "/ascii.txt") == ReadFile(curlCopy));
    EXPECT_TRUE(ReadFile(home + "/updata.bin") == source);
    EXPECT_TRUE(ReadFile(home + "/upfile.bin") == source);
    for (const char *name : {"/home/bin.dat", "/home/text.txt", "/home/updata.bin", "/home/upfile.bin", "/src.bin",
                             "/ascii.txt", "/curl.txt"})
        remove((folder + name).c_str());
    rmdir(home.c_str());
    rmdir(folder.c_str());
}

}  // namespace
