// DownloadFile called from assembled chunks against canned loopback servers: the
// progress callback's totals (the length, 0 for chunks, 16384 until the close) and its
// user data, a callback that stops the transfer, "silentfail" on a refused port and an
// "async" handle stepped to its end.
#include <gtest/gtest.h>

#include "comm/lib_network.h"
#include "comm/network.h"
#include "runtime/asyncop.h"
#include "runtime/errors.h"
#include "runtime/plugin.h"
#include "base/lverrors.h"
#include "tests/comm/canned_http.h"
#include "tests/runtime/rtcmds_util.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class TransferCommands : public RtCmdsTest {
protected:
    void SetUp() override
    {
        KeepOnlineTestLocal();
        RtCmdsTest::SetUp();
        ASSERT_EQ(OpenNetworkCommands(L), 0);
    }
    void TearDown() override
    {
        FreeAsyncOperations(L);
        CloseNetworkCommands(L, 1);
        FreeObjectTypes();
        RtCmdsTest::TearDown();
    }
    int RunText(const std::string &text)
    {
        SetStackTop(L, 0);
        ResetVMRun();
        return Run(text);
    }
    std::string Global(const char *name)
    {
        PushString(L, name);
        GetTableValueRaw(L, LV_GLOBALSINDEX);
        std::string out = IsStringOrNumber(L, -1) ? ValueToString(L, -1) : "";
        SetStackTop(L, GetStackTop(L) - 1);
        return out;
    }
};

// downloadfile(url, nil, progress, "mine"); the callback keeps its last table in globals
// and returns the value of the global "answer".
std::string DownloadWithProgress(const std::string &url)
{
    return R"(
    getglobal r0 "downloadfile"
    loadk     r1 ")" + url + R"("
    loadnil   r2 r2
    closure   r3 progress
    loadk     r4 "mine"
    call      r0 5 3
    return    r0 3
.function progress
.params 1
    gettable  r1 r0 "total"
    setglobal r1 "total"
    gettable  r1 r0 "count"
    setglobal r1 "count"
    gettable  r1 r0 "action"
    setglobal r1 "action"
    gettable  r1 r0 "userdata"
    setglobal r1 "userdata"
    getglobal r1 "answer"
    return    r1 2
.end
)";
}

TEST_F(TransferCommands, ProgressTotalsOfTheThreeBodyKinds)
{
    struct Case {
        const char *name;
        std::string reply;
        const char *total;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "5"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n", "0"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nhello", "16384"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server({c.reply});
        ASSERT_EQ(RunText(DownloadWithProgress(server.Url() + "/x")), 0);
        EXPECT_EQ(Str(1), "hello");
        EXPECT_EQ(Num(2), 5);
        EXPECT_EQ(Global("total"), c.total);
        EXPECT_EQ(Global("count"), "5");  // chunk headers and ends are not counted
        EXPECT_EQ(Global("action"), "0");
        EXPECT_EQ(Global("userdata"), "mine");
    }
}

TEST_F(TransferCommands, ACallbackAnsweringOneStopsWithoutResultsOrError)
{
    CannedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"});
    PushString(L, "answer");
    PushNumber(L, 1);
    SetTableValueRaw(L, LV_GLOBALSINDEX);
    ASSERT_EQ(RunText(DownloadWithProgress(server.Url() + "/x")), 0);
    EXPECT_EQ(GetValueType(L, 1), LV_TNIL);
    EXPECT_EQ(Global("count"), "5");
}

TEST_F(TransferCommands, SilentFailGivesTheTextAndMinusOne)
{
    std::string url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
    std::string text = R"(
    getglobal r0 "downloadfile"
    loadk     r1 ")" + url + R"("
    newtable  r2 0 1
    settable  r2 "silentfail" 1
    call      r0 3 3
    return    r0 3
)";
    ASSERT_EQ(RunText(text), 0);
    EXPECT_FALSE(Str(1).empty());
    EXPECT_EQ(Num(2), -1);
    text.replace(text.find("silentfail"), 10, "fail404");
    EXPECT_EQ(RunText(text), ERR_SOCKET);
}

TEST_F(TransferCommands, AnAsyncHandleSteppedToItsEnd)
{
    std::string body(100000, 'z');
    CannedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body});
    std::string text = R"(
    getglobal r0 "downloadfile"
    loadk     r1 ")" + server.Url() + R"(/x"
    newtable  r2 0 1
    settable  r2 "async" 1
    call      r0 3 2
    return    r0 2
)";
    ASSERT_EQ(RunText(text), 0);
    lvAsyncOperation *op = nullptr;
    ASSERT_EQ(FindAsyncOperation(GetObjectIdArg(L, 1), &op), 0);
    int done = 0, results = 0;
    for (int steps = 0; !done && steps < 200000; steps++) {
        SetStackTop(L, 0);
        results = ContinueAsyncOperation(L, op, &done);
        ASSERT_GE(results, 0);
        ASSERT_LT(results, 1000);
    }
    ASSERT_TRUE(done);
    ASSERT_EQ(results, 2);
    EXPECT_TRUE(Str(1) == body);
    EXPECT_EQ(Num(2), 100000);
}

// uploadfile(url, {formdata = {parts}}); parts is assembler text building table r3.
std::string UploadForm(const std::string &url, const std::string &parts)
{
    return R"(
    getglobal r0 "uploadfile"
    loadk     r1 ")" + url + R"("
    newtable  r2 0 1
    newtable  r3 2 0
)" + parts + R"(
    settable  r2 "formdata" r3
    call      r0 3 3
    return    r0 3
)";
}

TEST_F(TransferCommands, AFormOfOneFieldAnnouncesWhatTheServerReads)
{
    CannedServer server;
    server.afterBody = 0;
    server.Serve({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nthanks"});
    std::string parts = R"(
    newtable  r4 0 2
    settable  r4 "name" "a"
    settable  r4 "data" "1"
    settable  r3 0 r4
)";
    ASSERT_EQ(RunText(UploadForm(server.Url() + "/form", parts)), 0);
    EXPECT_EQ(Str(1), "thanks");
    EXPECT_EQ(Num(2), 6);
    server.Join();
    ASSERT_EQ(server.requests.size(), 1u);
    const std::string &request = server.requests[0];
    EXPECT_NE(request.find("POST /form HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Length: 125\r\n"), std::string::npos) << request;
    size_t body = request.find("\r\n\r\n") + 4;
    EXPECT_EQ(request.size() - body, 125u);
    size_t typeAt = request.find("Content-Type: multipart/form-data; boundary=");
    ASSERT_NE(typeAt, std::string::npos);
    std::string boundary = "--" + request.substr(typeAt + 44, 34);
    EXPECT_EQ(request.substr(body), boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" +
                                        boundary + "--\r\n");
}

TEST_F(TransferCommands, FormTableErrors)
{
    struct Case {
        const char *name;
        std::string parts;
        int code;
        const char *argument;
    } cases[] = {
        {"not a table", "settable r3 0 5", ERR_TABEXPECTED2, "formdata"},
        {"no name", "newtable r4 0 1\nsettable r4 \"data\" \"1\"\nsettable r3 0 r4", ERR_MISSINGFIELD, "Name"},
        {"empty name", "newtable r4 0 2\nsettable r4 \"name\" \"\"\nsettable r4 \"data\" \"1\"\nsettable r3 0 r4",
         ERR_WRONGUSAGE, nullptr},
        {"no data", "newtable r4 0 1\nsettable r4 \"name\" \"a\"\nsettable r3 0 r4", ERR_MISSINGFIELD, "Data"},
        {"data a number", "newtable r4 0 2\nsettable r4 \"name\" \"a\"\nsettable r4 \"data\" 5\nsettable r3 0 r4",
         ERR_STRINGEXPECTED, nullptr},
        {"file a number", "newtable r4 0 2\nsettable r4 \"name\" \"a\"\nsettable r4 \"file\" 5\nsettable r3 0 r4",
         ERR_STRINGEXPECTED, nullptr},
        {"file missing",
         "newtable r4 0 2\nsettable r4 \"name\" \"a\"\nsettable r4 \"file\" \"/nonexistent/x\"\nsettable r3 0 r4",
         ERR_READFILE, "/nonexistent/x"},
        {"type without alias",
         "newtable r4 0 3\nsettable r4 \"name\" \"a\"\nsettable r4 \"data\" \"1\"\n"
         "settable r4 \"mimetype\" \"text/plain\"\nsettable r3 0 r4",
         ERR_MISSINGFIELD, "FileAlias"},
        {"alias without type",
         "newtable r4 0 3\nsettable r4 \"name\" \"a\"\nsettable r4 \"data\" \"1\"\n"
         "settable r4 \"filealias\" \"a.txt\"\nsettable r3 0 r4",
         ERR_MISSINGFIELD, "MIMEType"},
        {"no parts", "", ERR_WRONGUSAGE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunText(UploadForm("http://127.0.0.1:1/", c.parts)), c.code);
        if (c.argument) {
            EXPECT_STREQ(GetErrorState()->textArg, c.argument);
        }
    }
}


// Transfers that the network-adapter test plug-in moves whole: it takes "test://" URLs and
// the host "https://xfer.adapter/", serves bytes or a description of the tags it got, and
// stores uploads.
class AdapterTransfers : public TransferCommands {
protected:
    void SetUp() override
    {
        TransferCommands::SetUp();
        InstallPluginManager();
        SetPluginScriptState(L);
        lvPluginNode *node = nullptr;
        ASSERT_EQ(LoadPluginByName(L, LV_TESTPLUGIN_DIR "/netadapter.lvp", 0, &node), 0);
    }
    void TearDown() override
    {
        FreeAsyncOperations(L);
        CloseNetworkCommands(L, 1);
        FreePluginLibraries(L);
        ClosePlugins();
        SetAdapterHooks(nullptr);
        TransferCommands::TearDown();
    }
    // command(url, {adapter = "netadapter", <options>}, progress?) returning all results.
    int Transfer(const char *command, const std::string &url, const std::string &options, bool progress = false)
    {
        std::string text = "getglobal r0 \"" + std::string(command) + "\"\nloadk r1 \"" + url +
                           "\"\nnewtable r2 0 8\nsettable r2 \"adapter\" \"netadapter\"\n" + options;
        if (progress) text += "closure r3 progress\ncall r0 4 0\nreturn r0 0\n";
        else text += "call r0 3 0\nreturn r0 0\n";
        text += R"(
.function progress
.params 1
    gettable  r1 r0 "total"
    setglobal r1 "total"
    gettable  r1 r0 "count"
    setglobal r1 "count"
    gettable  r1 r0 "action"
    setglobal r1 "action"
    getglobal r1 "calls"
    add       r1 r1 1
    setglobal r1 "calls"
    loadk     r1 0
    return    r1 2
.end
)";
        SetStackTop(L, 0);
        ResetVMRun();
        Run("loadk r0 0\nsetglobal r0 \"calls\"\nreturn r0 1\n");
        SetStackTop(L, 0);
        ResetVMRun();
        return Run(text);
    }
};

TEST_F(AdapterTransfers, ADownloadComesWholeThroughTheAdapterWithItsProgress)
{
    ASSERT_EQ(Transfer("downloadfile", "test://anywhere/bytes/100000", "", true), 0);
    ASSERT_EQ(GetStackTop(L), 2);
    std::string body = Str(1);
    ASSERT_EQ(body.size(), 100000u);
    bool exact = true;
    for (size_t i = 0; i < body.size(); i++) exact = exact && (uint8_t)body[i] == (uint8_t)(i * 7 % 256);
    EXPECT_TRUE(exact);
    EXPECT_EQ(Num(2), 100000);
    // The callback is told the adapter's figures, never the same ones twice.
    EXPECT_EQ(Global("total"), "100000");
    EXPECT_EQ(Global("count"), "100000");
    EXPECT_EQ(Global("action"), "0");
    int calls = std::stoi(Global("calls"));
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 13);  // one per 8192-byte piece at the most
}

TEST_F(AdapterTransfers, TheAdapterSeesTheTransfersOptionsAsTags)
{
    std::string options = R"(
    settable r2 "post" "a=1&b=2"
    settable r2 "posttype" "text/plain"
    settable r2 "useragent" "Agent 7"
    settable r2 "customheaders" "X-One: 1\r\n"
    settable r2 "verbose" 1
    settable r2 "fail404" 1
    settable r2 "redirect" 0
    settable r2 "ssl" 1
)";
    ASSERT_EQ(Transfer("downloadfile", "https://ann:secret@xfer.adapter/tags", options), 0);
    EXPECT_EQ(Str(1), "url=https://ann:secret@xfer.adapter/tags\nupload=0\nredirect=0\nascii=0\nverbose=1\n"
                      "fail404=1\nencoded=0\nuser=ann\npassword=secret\nuseragent=Agent 7\n"
                      "headers=X-One: 1\r\n\nposttype=text/plain\nssl=1\npostlength=7\npost=a=1&b=2\n");
    // Without the options that are only passed when given.
    ASSERT_EQ(Transfer("downloadfile", "test://h/tags", ""), 0);
    EXPECT_EQ(Str(1), "url=test://h/tags\nupload=0\nredirect=1\nascii=0\nverbose=0\nfail404=0\nencoded=0\nssl=0\n");
}

TEST_F(AdapterTransfers, UploadsOfDataAndFilesAndForms)
{
    char dir[] = "/tmp/lvxferXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string stored = std::string(dir) + "/stored", source = std::string(dir) + "/source";
    {
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 20000; i++) out.put((char)(i % 253));
    }
    auto read = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    // "data": no results; the adapter was promised the length.
    ASSERT_EQ(Transfer("uploadfile", "test://h/store" + stored, "settable r2 \"data\" \"hello\"\n", true), 0);
    EXPECT_EQ(GetStackTop(L), 0);
    EXPECT_EQ(read(stored), "hello");
    EXPECT_EQ(Global("total"), "5");
    EXPECT_EQ(Global("count"), "5");
    // "file": its bytes in 8192-byte blocks.
    ASSERT_EQ(Transfer("uploadfile", "test://h/store" + stored, "settable r2 \"file\" \"" + source + "\"\n"), 0);
    EXPECT_EQ(read(stored), read(source));
    // A form: the adapter gets the parts and its reply is the result.
    std::string form = R"(
    newtable  r3 2 0
    newtable  r4 0 2
    settable  r4 "name" "field"
    settable  r4 "data" "value"
    settable  r3 0 r4
    newtable  r4 0 4
    settable  r4 "name" "upload"
    settable  r4 "file" ")" + source + R"("
    settable  r4 "mimetype" "application/octet-stream"
    settable  r4 "filealias" "s.bin"
    settable  r3 1 r4
    settable  r2 "formdata" r3
)";
    ASSERT_EQ(Transfer("uploadfile", "https://xfer.adapter/form", form, true), 0);
    ASSERT_EQ(GetStackTop(L), 2);
    std::string firstBytes = read(source).substr(0, 16);
    EXPECT_EQ(Str(1), "field|-|-|5|value\nupload|application/octet-stream|s.bin|20000|" + firstBytes + "\n");
    EXPECT_EQ(Global("action"), "1");  // the last call was about the reply
    std::remove(stored.c_str());
    std::remove(source.c_str());
    rmdir(dir);
}

TEST_F(AdapterTransfers, SchemesOnlyAnAdapterServesNeedOne)
{
    SetStackTop(L, 0);
    ResetVMRun();
    EXPECT_EQ(Run("getglobal r0 \"downloadfile\"\nloadk r1 \"test://h/bytes/5\"\ncall r0 2 0\nreturn r0 0\n"),
              ERR_UNKPROTOCOL);
    SetStackTop(L, 0);
    ResetVMRun();
    EXPECT_EQ(Run("getglobal r0 \"downloadfile\"\nloadk r1 \"https://xfer.adapter/tags\"\ncall r0 2 0\nreturn r0 0\n"),
              ERR_UNKPROTOCOL);
}

}  // namespace
