/*
 * Describes every FTP command the client can send, through a table that maps a command identifier
 * to one shared record holding its name, syntax text, parameter counts, standard and data-channel
 * kind. A CCommand holds only its identifier. GetInfo looks the record up on each call, and
 * FormatLine, UsesDataChannel, IsDataRead and IsDataWrite all answer from that record. The table
 * is built from a static row array on first use and then kept for the rest of the program.
 */
#include "ftp/FTPCommand.h"

#include <map>
#include <utility>

namespace nsFTP {

// The strings are taken by value and moved into the members, so literals from the row table are
// turned into owned wstrings once, here.
CCommand::CExtendedInfo::CExtendedInfo(std::wstring name, std::wstring syntax, std::uint32_t parameterCount,
                                       std::uint32_t optionalParameterCount, TStandard standard, TKind kind)
    : name_(std::move(name)),
      syntax_(std::move(syntax)),
      parameterCount_(parameterCount),
      optionalParameterCount_(optionalParameterCount),
      standard_(standard),
      kind_(kind) {}

namespace {

using TCommandTable = std::map<CCommand::TCommandId, CCommand::TInfoPtr>;

// Each row becomes one heap-allocated CExtendedInfo held by a TInfoPtr. emplace does not
// overwrite, so a second row with an id already present would be dropped. The array lists each of
// the 36 ids exactly once.
TCommandTable BuildCommandTable() {
    using C = CCommand;
    // This is a plain aggregate so that the rows below can be written as brace lists; name and
    // syntax point at string literals until the map is built.
    struct Row {
        C::TCommandId id;
        const wchar_t* name;
        const wchar_t* syntax;
        std::uint32_t parameters;
        // This counts how many of the parameters may be left out. ALLO has 3 parameters and 2
        // optional ones (the bracketed R clause), and HELP, LIST, NLST and STAT have 1 of 1.
        std::uint32_t optional;
        C::TStandard standard;
        // The kind decides whether the command needs a data connection and in which direction;
        // UsesDataChannel, IsDataRead and IsDataWrite read only this field.
        C::TKind kind;
    };
    // The row order does not matter, because the map sorts by id.
    static const Row rows[] = {
        {C::cmdABOR, L"ABOR", L"ABOR <CRLF>", 0, 0, C::stdRFC959, C::kindNoData},
        {C::cmdACCT, L"ACCT", L"ACCT <SP> <account-information> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdALLO, L"ALLO", L"ALLO <SP> <decimal-integer> [<SP> R <SP> <decimal-integer>] <CRLF>", 3, 2,
         C::stdRFC959, C::kindNoData},
        {C::cmdAPPE, L"APPE", L"APPE <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindDataWrite},
        {C::cmdCDUP, L"CDUP", L"CDUP <CRLF>", 0, 0, C::stdRFC959, C::kindNoData},
        {C::cmdCWD, L"CWD", L"CWD <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdDELE, L"DELE", L"DELE <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdHELP, L"HELP", L"HELP [<SP> <string>] <CRLF>", 1, 1, C::stdRFC959, C::kindNoData},
        {C::cmdLIST, L"LIST", L"LIST [<SP> <pathname>] <CRLF>", 1, 1, C::stdRFC959, C::kindDataRead},
        {C::cmdMDTM, L"MDTM", L"MDTM <SP> <pathname> <CRLF>", 1, 0, C::stdRFC3659, C::kindNoData},
        {C::cmdMKD, L"MKD", L"MKD <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdMODE, L"MODE", L"MODE <SP> <mode-code> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdNLST, L"NLST", L"NLST [<SP> <pathname>] <CRLF>", 1, 1, C::stdRFC959, C::kindDataRead},
        {C::cmdNOOP, L"NOOP", L"NOOP <CRLF>", 0, 0, C::stdRFC959, C::kindNoData},
        {C::cmdOPEN, L"OPEN", L"OPEN <SP> <string> <CRLF>", 1, 0, C::stdNone, C::kindNoData},
        {C::cmdPASS, L"PASS", L"PASS <SP> <password> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdPASV, L"PASV", L"PASV <CRLF>", 0, 0, C::stdRFC959, C::kindNoData},
        {C::cmdPORT, L"PORT", L"PORT <SP> <host-port> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdPWD, L"PWD", L"PWD <CRLF>", 0, 0, C::stdRFC959, C::kindNoData},
        {C::cmdQUIT, L"QUIT", L"QUIT <CRLF>", 0, 0, C::stdRFC959, C::kindNoData},
        {C::cmdREIN, L"REIN", L"REIN <CRLF>", 0, 0, C::stdRFC959, C::kindNoData},
        {C::cmdREST, L"REST", L"REST <SP> <marker> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdRETR, L"RETR", L"RETR <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindDataRead},
        {C::cmdRMD, L"RMD", L"RMD <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdRNFR, L"RNFR", L"RNFR <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdRNTO, L"RNTO", L"RNTO <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdSITE, L"SITE", L"SITE <SP> <string> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdSIZE, L"SIZE", L"SIZE <SP> <pathname> <CRLF>", 1, 0, C::stdRFC3659, C::kindNoData},
        {C::cmdSMNT, L"SMNT", L"SMNT <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdSTAT, L"STAT", L"STAT [<SP> <pathname>] <CRLF>", 1, 1, C::stdRFC959, C::kindNoData},
        {C::cmdSTOR, L"STOR", L"STOR <SP> <pathname> <CRLF>", 1, 0, C::stdRFC959, C::kindDataWrite},
        {C::cmdSTOU, L"STOU", L"STOU <CRLF>", 0, 0, C::stdRFC959, C::kindDataWrite},
        {C::cmdSTRU, L"STRU", L"STRU <SP> <structure-code> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdSYST, L"SYST", L"SYST <CRLF>", 0, 0, C::stdRFC959, C::kindNoData},
        {C::cmdTYPE, L"TYPE", L"TYPE <SP> <type-code> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
        {C::cmdUSER, L"USER", L"USER <SP> <username> <CRLF>", 1, 0, C::stdRFC959, C::kindNoData},
    };
    TCommandTable table;
    for (const Row& row : rows)
        table.emplace(row.id, C::TInfoPtr(new C::CExtendedInfo(row.name, row.syntax, row.parameters,
                                                               row.optional, row.standard, row.kind)));
    return table;
}

// A function-local static is built on the first call only, and the language runs that
// initialisation once even if several threads make the first call together.
const TCommandTable& CommandTable() {
    static const TCommandTable table = BuildCommandTable();
    return table;
}

}  // namespace

// Every call does a map lookup. at throws std::out_of_range for an id with no row, which is
// possible only for a TCommandId value outside the enumerators. The reference points into the
// static table and stays valid for the program's life.
const CCommand::TInfoPtr& CCommand::GetInfo() const {
    return CommandTable().at(id_);
}

// For RETR with arguments {L"a.txt", L""} the result is L"RETR a.txt". Skipping empty arguments
// lets a caller pass an empty string for an absent optional parameter without leaving a trailing
// blank.
std::wstring CCommand::FormatLine(const CCommandArgs& arguments) const {
    std::wstring line = GetInfo()->GetName();
    for (const std::wstring& argument : arguments) {
        if (argument.empty()) continue;
        line += L' ';
        line += argument;
    }
    return line;
}

// Both kindDataRead and kindDataWrite count here; only kindNoData commands stay on the control
// connection.
bool CCommand::UsesDataChannel() const {
    return GetInfo()->GetKind() != kindNoData;
}

bool CCommand::IsDataRead() const {
    return GetInfo()->GetKind() == kindDataRead;
}

bool CCommand::IsDataWrite() const {
    return GetInfo()->GetKind() == kindDataWrite;
}

}  // namespace nsFTP
