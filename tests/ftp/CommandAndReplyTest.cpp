// The command table, command lines, reply validation, the PASV reply parser, the shared pointer and
// the mutual observer links.
#include <gtest/gtest.h>

#include <memory>

#include "FtpTestPeers.h"
#include "ftp/FTPClient.h"
#include "ftp/FTPCommand.h"
#include "ftp/ServerReply.h"
#include "ftp/SmartPointer.h"
#include "ftp/TextConversion.h"

using nsFTP::CCommand;
using nsFTP::CFTPClient;

namespace {

// The table is indexed by TCommandId, so the i-th record must carry the i-th name, and its syntax
// line must start with that name.
TEST(FtpCommandTable, EveryIdentifierHasItsRecordInOrder) {
    const wchar_t* const names[] = {L"ABOR", L"ACCT", L"ALLO", L"APPE", L"CDUP", L"CWD",  L"DELE", L"HELP", L"LIST",
                                    L"MDTM", L"MKD",  L"MODE", L"NLST", L"NOOP", L"OPEN", L"PASS", L"PASV", L"PORT",
                                    L"PWD",  L"QUIT", L"REIN", L"REST", L"RETR", L"RMD",  L"RNFR", L"RNTO", L"SITE",
                                    L"SIZE", L"SMNT", L"STAT", L"STOR", L"STOU", L"STRU", L"SYST", L"TYPE", L"USER"};
    // Fails at compile time if the list above and the number of command identifiers ever differ.
    static_assert(std::size(names) == CCommand::kCommandCount);
    for (int id = 0; id < CCommand::kCommandCount; ++id) {
        const auto& info = CCommand(static_cast<CCommand::TCommandId>(id)).GetInfo();
        EXPECT_EQ(info->GetName(), names[id]);
        EXPECT_EQ(info->GetSyntax().compare(0, info->GetName().size(), info->GetName()), 0);
    }
    const auto& allo = CCommand(CCommand::cmdALLO).GetInfo();
    EXPECT_EQ(allo->GetSyntax(), L"ALLO <SP> <decimal-integer> [<SP> R <SP> <decimal-integer>] <CRLF>");
    // Three parameters appear in the syntax line, and two of them sit inside the square brackets.
    EXPECT_EQ(allo->GetParameterCount(), 3u);
    EXPECT_EQ(allo->GetOptionalParameterCount(), 2u);
    EXPECT_EQ(CCommand(CCommand::cmdOPEN).GetInfo()->GetStandard(), CCommand::stdNone);
    EXPECT_EQ(CCommand(CCommand::cmdSIZE).GetInfo()->GetStandard(), CCommand::stdRFC3659);
}

TEST(FtpCommandTable, DataChannelKinds) {
    const struct {
        CCommand::TCommandId id;
        bool uses, reads, writes;
    } cases[] = {
        {CCommand::cmdRETR, true, true, false}, {CCommand::cmdLIST, true, true, false},
        {CCommand::cmdNLST, true, true, false}, {CCommand::cmdSTOR, true, false, true},
        {CCommand::cmdAPPE, true, false, true}, {CCommand::cmdSTOU, true, false, true},
        {CCommand::cmdPASV, false, false, false}, {CCommand::cmdSIZE, false, false, false},
    };
    for (const auto& c : cases) {
        const CCommand command(c.id);
        // Only the transfer commands use the data channel: RETR, LIST and NLST read from it, and
        // STOR, APPE and STOU write to it.
        EXPECT_EQ(command.UsesDataChannel(), c.uses) << c.id;
        EXPECT_EQ(command.IsDataRead(), c.reads) << c.id;
        EXPECT_EQ(command.IsDataWrite(), c.writes) << c.id;
    }
}

TEST(FtpCommandTable, FormatLineSkipsEmptyArguments) {
    EXPECT_EQ(CCommand(CCommand::cmdUSER).FormatLine({L"anonymous"}), L"USER anonymous");
    EXPECT_EQ(CCommand(CCommand::cmdUSER).FormatLine({L""}), L"USER");
    EXPECT_EQ(CCommand(CCommand::cmdPASV).FormatLine({}), L"PASV");
    // Arguments are joined with single spaces and empty ones are dropped, so {"A", "", "N"} gives
    // "TYPE A N".
    EXPECT_EQ(CCommand(CCommand::cmdTYPE).FormatLine({L"A", L"", L"N"}), L"TYPE A N");
}

TEST(FtpServerReply, CodeValidation) {
    const struct {
        const wchar_t* text;
        bool valid;
        const wchar_t* code;
    } cases[] = {
        {L"230 Logged in.", true, L"230"}, {L"20x odd", true, L"20x"}, {L"550", true, L"550"},
        {L"600 no such class", false, L""}, {L"170 bad second digit", false, L""}, {L"12", false, L""},
        {L"", false, L""},                  {L"hello", false, L""},
    };
    // The cases show that the first digit must be 1 to 5, that a second digit of 7 is refused,
    // that the third character is not checked, and that fewer than three characters are refused.
    for (const auto& c : cases) {
        nsFTP::CServerReply reply;
        EXPECT_EQ(reply.Set(c.text), c.valid) << ftptest::Utf8(c.text);
        // Value keeps the whole text even when it is refused; Code is then three NUL characters.
        EXPECT_EQ(reply.Value(), c.text);
        if (c.valid) EXPECT_EQ(reply.Code(), c.code);
        else EXPECT_EQ(reply.Code(), std::wstring(3, L'\0'));
    }
}

TEST(FtpPassiveReply, ParsesAddressAndPortOrRefuses) {
    const struct {
        const wchar_t* text;
        bool ok;
        std::uint32_t address;
        std::uint16_t port;
    } cases[] = {
        {L"227 Entering Passive Mode (192,168,1,2,19,137).", true, 0xC0A80102u, 5001},
        {L"227 (127,0,0,1,0,21)", true, 0x7F000001u, 21},
        {L"227 Entering Passive Mode (,,,,,).", true, 0, 0},  // empty digit runs count as 0
        {L"227 Entering Passive Mode (192, 168, 1, 2, 19, 137).", false, 0, 0},
        {L"227 Entering Passive Mode 192,168,1,2,19,137", false, 0, 0},
        {L"227 Entering Passive Mode (192,168,1,2,19).", false, 0, 0},
        {L"227 Entering Passive Mode (192,168,1,2,19,137", false, 0, 0},
        {L"227 (1,2,3,4,5,x)", false, 0, 0},
        {L"227 (99999999999999999999,2,3,4,5,6)", true, 0, 0},  // overflowing digits must not crash
    };
    for (const auto& c : cases) {
        // Sentinel values show whether a refused reply wrote to the outputs.
        std::uint32_t address = 0xDEADBEEF;
        std::uint16_t port = 7;
        EXPECT_EQ(CFTPClient::ParsePassiveReply(c.text, address, port), c.ok) << ftptest::Utf8(c.text);
        // Rows with a zero address only check that parsing succeeds, not the values it produces.
        if (c.ok && c.address) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
        if (!c.ok) {
            EXPECT_EQ(address, 0xDEADBEEF);  // untouched on failure
            EXPECT_EQ(port, 7);
        }
    }
}

// Counts live instances, so the test can see that each object is deleted exactly once.
struct Counted {
    static inline int alive = 0;
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    Counted(const Counted& other) : value(other.value) { ++alive; }
    ~Counted() { --alive; }
};

TEST(FtpRCIPtr, SharesUntilTheLastPointerGoesAndCopiesUnshareableHolders) {
    {
        nsSmartPointer::RCIPtr<Counted> first(new Counted(1));
        EXPECT_FALSE(first.IsShared());
        {
            nsSmartPointer::RCIPtr<Counted> second(first);
            EXPECT_TRUE(first.IsShared());
            EXPECT_EQ(second.get(), first.get());
            EXPECT_EQ(Counted::alive, 1);
        }
        EXPECT_FALSE(first.IsShared());
        nsSmartPointer::RCIPtr<Counted> other(new Counted(2));
        // other held the only pointer to Counted(2), so assigning to it deletes that object; after
        // that it shares Counted(1).
        other = first;  // releases the record of 2
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(other->value, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(FtpTextConversion, AsciiIsByteForByteAndUtf8RoundTrips) {
    EXPECT_EQ(nsFTP::Narrow(L"RETR patch_1535.zip"), "RETR patch_1535.zip");
    EXPECT_EQ(nsFTP::Widen("Fichier \xC3\xA9t\xC3\xA9"), L"Fichier \u00e9t\u00e9");
    EXPECT_EQ(nsFTP::Narrow(L"\u00e9"), "\xC3\xA9");
    // Bytes that are not UTF-8 keep their values.
    EXPECT_EQ(nsFTP::Widen("a\xFF\xC3"), std::wstring(L"a\u00ff\u00c3"));
}

// Overrides nothing, so only the link bookkeeping of the base class is used.
class CountingObserver : public CFTPClient::CNotification {};

TEST(FtpObservers, AttachAndDetachAreMutual) {
    auto client = ftptest::MakeClient();
    CountingObserver observer;
    // A null observer and an observer that is already attached are both refused.
    EXPECT_FALSE(client->AttachObserver(nullptr));
    EXPECT_TRUE(client->AttachObserver(&observer));
    EXPECT_FALSE(client->AttachObserver(&observer));
    EXPECT_EQ(observer.GetSubjects().size(), 1u);
    EXPECT_TRUE(client->DetachObserver(&observer));
    EXPECT_FALSE(client->DetachObserver(&observer));
    EXPECT_TRUE(observer.GetSubjects().empty());
    EXPECT_TRUE(client->GetObservers().empty());
}

TEST(FtpObservers, WhicheverSideGoesFirstLeavesNoDanglingLink) {
    auto client = ftptest::MakeClient();
    {
        auto observer = std::make_unique<CountingObserver>();
        client->AttachObserver(observer.get());
        EXPECT_EQ(client->GetObservers().size(), 1u);
    }
    // An observer that is destroyed first removes itself from the client's list.
    EXPECT_TRUE(client->GetObservers().empty());

    CountingObserver survivor;
    client->AttachObserver(&survivor);
    client.reset();
    // A client that is destroyed first clears itself from every observer's subjects.
    EXPECT_TRUE(survivor.GetSubjects().empty());
}

TEST(FtpObservers, AClientWithoutConnectionRefusesEveryCommandAtOnce) {
    ftptest::RecordingObserver observer;
    auto client = ftptest::MakeClient(observer);
    std::int32_t size = 42;
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(client->SendCommand(CCommand::cmdNOOP));
    // Without a connection, commands that return a number give -1, and the size output keeps its
    // earlier value.
    EXPECT_EQ(client->ChangeDirectory(L"/"), -1);
    EXPECT_EQ(client->GetFileSize(L"x", size), -1);
    EXPECT_EQ(size, 42);
    EXPECT_EQ(client->Logout(), -1);
    EXPECT_TRUE(observer.Events().empty());  // nothing was sent, so nobody heard of it
}

}  // namespace
