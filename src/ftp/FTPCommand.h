// The FTP commands the client knows, their description records and how a command becomes a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/FTPInterface.h"
#include "ftp/SmartPointer.h"

namespace nsFTP {

using CCommandArgs = std::vector<std::wstring>;

// This is a value type whose only state is an id, so copying it costs as little as copying an int;
// every other fact comes from the shared record table.
class CCommand {
public:
    enum TCommandId : std::int32_t {
        cmdABOR, cmdACCT, cmdALLO, cmdAPPE, cmdCDUP, cmdCWD, cmdDELE, cmdHELP, cmdLIST, cmdMDTM,
        cmdMKD, cmdMODE, cmdNLST, cmdNOOP, cmdOPEN, cmdPASS, cmdPASV, cmdPORT, cmdPWD, cmdQUIT,
        cmdREIN, cmdREST, cmdRETR, cmdRMD, cmdRNFR, cmdRNTO, cmdSITE, cmdSIZE, cmdSMNT, cmdSTAT,
        cmdSTOR, cmdSTOU, cmdSTRU, cmdSYST, cmdTYPE, cmdUSER,
    };
    // This must equal the number of enumerators above (cmdABOR is 0 and cmdUSER is 35). Adding a
    // command needs this count and a row in the table of FTPCommand.cpp changed along with the
    // enum.
    static constexpr int kCommandCount = 36;

    enum TStandard : std::int32_t { stdNone = 0, stdRFC959 = 1, stdRFC3659 = 2 };
    // Only kindNoData is compared against in UsesDataChannel, so any further kind would count as
    // using the data channel.
    enum TKind : std::int32_t { kindDataRead = 0, kindDataWrite = 1, kindNoData = 2 };

    // This is a read-only view of one command's description; every getter is const.
    class IExtendedInfo : public IInterface {
    public:
        virtual const std::wstring& GetName() const = 0;
        virtual const std::wstring& GetSyntax() const = 0;
        virtual std::uint32_t GetParameterCount() const = 0;
        virtual std::uint32_t GetOptionalParameterCount() const = 0;
        virtual TStandard GetStandard() const = 0;
        virtual TKind GetKind() const = 0;
    };

    // There are no setters, so a record shared through TInfoPtr never changes under its holders
    // after construction.
    class CExtendedInfo : public IExtendedInfo {
    public:
        CExtendedInfo(std::wstring name, std::wstring syntax, std::uint32_t parameterCount,
                      std::uint32_t optionalParameterCount, TStandard standard, TKind kind);
        const std::wstring& GetName() const override { return name_; }
        const std::wstring& GetSyntax() const override { return syntax_; }
        std::uint32_t GetParameterCount() const override { return parameterCount_; }
        std::uint32_t GetOptionalParameterCount() const override { return optionalParameterCount_; }
        TStandard GetStandard() const override { return standard_; }
        TKind GetKind() const override { return kind_; }

    private:
        std::wstring name_;
        std::wstring syntax_;
        std::uint32_t parameterCount_;
        std::uint32_t optionalParameterCount_;
        TStandard standard_;
        TKind kind_;
    };

    using TInfoPtr = nsSmartPointer::RCIPtr<CExtendedInfo>;

    // Being implicit is what lets comparisons such as command == CCommand::cmdRETR compile.
    CCommand(TCommandId id) : id_(id) {}  // NOLINT: commands are written as their identifiers

    TCommandId GetId() const { return id_; }
    const TInfoPtr& GetInfo() const;
    // The command line without its line end: the name and every non-empty argument after one blank.
    std::wstring FormatLine(const CCommandArgs& arguments) const;
    bool UsesDataChannel() const;
    bool IsDataRead() const;
    bool IsDataWrite() const;

    // Two commands are equal exactly when their ids are.
    bool operator==(const CCommand& other) const { return id_ == other.id_; }

private:
    // GetInfo needs this to be one of the TCommandId enumerators, or the table lookup throws.
    TCommandId id_;
};

}  // namespace nsFTP
