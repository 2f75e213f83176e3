// The parts of the FTP client that use a data connection: transfer type, passive and active
// connections, the transfer loops and downloads.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "ftp/FTPClient.h"
#include "ftp/FTPFile.h"
#include "ftp/TextConversion.h"

namespace nsFTP {

using nsSocket::CBlockingSocketException;

int CFTPClient::SetTransferType(const CTransferType& type, std::uint32_t byteSize) {
    if (currentType_ && *currentType_ == type) return 0;
    CCommandArgs arguments;
    const wchar_t letter = type.TypeLetter();
    arguments.push_back(letter ? std::wstring(1, letter) : std::wstring());
    if (type.Type() == CTransferType::tyLocalByte)
        arguments.push_back(std::to_wstring(byteSize));
    else if (type.FormatLetter())
        arguments.push_back(std::wstring(1, type.FormatLetter()));
    const int result = ExchangeAndClassify(CCommand::cmdTYPE, arguments);
    if (result != 0) {
        currentType_.reset();
        return result;
    }
    currentType_ = std::make_unique<CTransferType>(type);
    return 0;
}

int CFTPClient::RequestPassive(std::uint32_t& address, std::uint16_t& port) {
    CServerReply reply;
    if (!Exchange(CCommand::cmdPASV, {}, reply)) return -1;
    if (reply.Class() == L'4' || reply.Class() == L'5') return 1;
    if (reply.Class() != L'2') return -1;
    return ParsePassiveReply(reply.Value(), address, port) ? 0 : -1;
}

bool CFTPClient::ParsePassiveReply(const std::wstring& text, std::uint32_t& address, std::uint16_t& port) {
    int state = 0;
    int commas = 0;
    std::uint32_t number = 0;
    std::uint32_t parsedAddress = 0;
    std::uint16_t parsedPort = 0;
    for (const wchar_t c : text) {
        const bool digit = c >= L'0' && c <= L'9';
        switch (state) {
            case 0:
                if (c == L'(') state = 1;
                break;
            case 1:
                if (digit) {
                    number = number * 10 + static_cast<std::uint32_t>(c - L'0');
                } else if (c == L',') {
                    ++commas;
                    parsedAddress += commas < 4 ? number << (32 - 8 * commas) : number;
                    number = 0;
                    if (commas == 4) state = 2;
                } else {
                    return false;
                }
                break;
            case 2:
                if (digit) {
                    number = number * 10 + static_cast<std::uint32_t>(c - L'0');
                } else if (c == L',') {
                    parsedPort = static_cast<std::uint16_t>((number % 256) << 8);
                    number = 0;
                    state = 3;
                } else {
                    return false;
                }
                break;
            case 3:
                if (digit) {
                    number = number * 10 + static_cast<std::uint32_t>(c - L'0');
                } else if (c == L')') {
                    parsedPort = static_cast<std::uint16_t>(parsedPort + number);
                    state = 4;
                } else {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    if (state != 4) return false;
    address = parsedAddress;
    port = parsedPort;
    return true;
}

int CFTPClient::SendPort(const std::wstring& address, std::uint16_t port) {
    std::wstring argument = address;
    std::replace(argument.begin(), argument.end(), L'.', L',');
    argument += L"," + std::to_wstring(port >> 8) + L"," + std::to_wstring(port & 0xFF);
    return ExchangeAndClassify(CCommand::cmdPORT, {argument});
}

bool CFTPClient::RunDataCommand(const CCommand& command, const std::wstring& argument, const CTransferType& type,
                                bool passive, std::int32_t restartOffset, ITransferNotification& sink) {
    const CTransferStop::CScope operation(transferStop_);
    if (!operation.Entered() || !command.UsesDataChannel() || transferInProgress_) return false;
    if (!IsConnected() || SetTransferType(type, 0) != 0) return false;
    // Stopped before anything was asked of the server: there is nothing to abort.
    if (transferStop_.Requested()) return false;

    std::unique_ptr<nsSocket::IBlockingSocket> dataSocket = controlSocket_->NewSocket();
    const bool connected = passive ? ConnectDataPassive(*dataSocket, command, argument, restartOffset)
                                   : ConnectDataActive(*dataSocket, command, argument, restartOffset);
    if (!connected) return false;

    TransferEnd end;
    {
        const CTransferStop::CWatch watch(transferStop_, *dataSocket);
        end = command.IsDataWrite() ? WriteDataConnection(sink, *dataSocket) : ReadDataConnection(sink, *dataSocket);
    }
    if (end == TransferEnd::failed) {
        dataSocket->Discard();
        return false;
    }
    if (end == TransferEnd::stopped) {
        // The data connection goes first, and broken off: a server that does not read its control
        // connection while it transfers (vsftpd) hears the ABOR only once its transfer has failed,
        // and would otherwise keep the ABOR waiting for as long as the data connection stays open.
        dataSocket->Interrupt();
        dataSocket->Discard();
        AbortStoppedTransfer();
        return false;
    }
    try {
        dataSocket->Close();
    } catch (const CBlockingSocketException& error) {
        ReportSocketError(error, __LINE__);
        dataSocket->Discard();
        return false;
    }
    CServerReply reply;
    return ReadReply(reply) && reply.Class() == L'2';
}

bool CFTPClient::RestartAndSendDataCommand(const CCommand& command, const std::wstring& argument,
                                           std::int32_t restartOffset) {
    const bool mayResume = command == CCommand::cmdAPPE || command == CCommand::cmdRETR ||
                           command == CCommand::cmdSTOR;
    if (resume_ && mayResume && restartOffset != 0 && SetRestartOffset(restartOffset) != 0) return false;
    CServerReply reply;
    return Exchange(command, {argument}, reply) && reply.Class() == L'1';
}

bool CFTPClient::ConnectDataPassive(nsSocket::IBlockingSocket& dataSocket, const CCommand& command,
                                    const std::wstring& argument, std::int32_t restartOffset) {
    if (!command.UsesDataChannel()) return false;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (RequestPassive(address, port) != 0) return false;
    try {
        // The data connection goes to the server we are talking to, whatever address the PASV reply
        // names: a reply must not be able to send the client to another host (and servers behind
        // address translation often name an address that is unreachable from outside anyway).
        sockaddr_in target{};
        controlSocket_->GetPeerName(target);
        target.sin_port = htons(port);
        dataSocket.Create(SOCK_STREAM);
        dataSocket.Connect(target);
    } catch (const CBlockingSocketException& error) {
        ReportSocketError(error, __LINE__);
        dataSocket.Discard();
        return false;
    }
    return RestartAndSendDataCommand(command, argument, restartOffset);
}

bool CFTPClient::ConnectDataActive(nsSocket::IBlockingSocket& dataSocket, const CCommand& command,
                                   const std::wstring& argument, std::int32_t restartOffset) {
    if (!command.UsesDataChannel()) return false;
    std::unique_ptr<nsSocket::IBlockingSocket> listener = controlSocket_->NewSocket();
    sockaddr_in listening{};
    sockaddr_in local{};
    try {
        listener->Create(SOCK_STREAM);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        listener->Bind(any);
        listener->GetSockName(listening);
        listener->Listen();
        controlSocket_->GetSockName(local);
    } catch (const CBlockingSocketException& error) {
        ReportSocketError(error, __LINE__);
        listener->Discard();
        return false;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof(dotted));
    if (SendPort(Widen(dotted), ntohs(listening.sin_port)) != 0) return false;
    if (!RestartAndSendDataCommand(command, argument, restartOffset)) return false;
    try {
        if (!listener->WaitReadable(timeoutSeconds_)) throw CBlockingSocketException(L"Accept timeout", 0);
        sockaddr_in peer{};
        if (!listener->Accept(dataSocket, peer)) return false;
        // Only the server may deliver the data.
        sockaddr_in server{};
        controlSocket_->GetPeerName(server);
        if (peer.sin_addr.s_addr != server.sin_addr.s_addr) {
            dataSocket.Discard();
            ReportText(L"Data connection refused: it does not come from the server.", __LINE__);
            return false;
        }
    } catch (const CBlockingSocketException& error) {
        ReportSocketError(error, __LINE__);
        dataSocket.Discard();
        return false;
    }
    return true;
}

int CFTPClient::AbortStoppedTransfer() {
    CServerReply reply;
    if (!Exchange(CCommand::cmdABOR, {}, reply)) return -1;
    // Two replies follow, whichever way the race with the server went: 426 for a transfer it had to
    // cut short, or the 226 it had already sent for a finished one; then the reply to ABOR itself.
    // The first one read is therefore the transfer's, and the second must not be left over.
    if (!ReadReply(reply)) return -1;
    return ClassifyReply(reply);
}

CFTPClient::TransferEnd CFTPClient::EndTransferOnError(const CBlockingSocketException& error, std::uint32_t line) {
    // A connection given up for a stop may well fail its next receive or send; that is the stop.
    if (transferStop_.Requested()) return TransferEnd::stopped;
    transferInProgress_ = false;
    ReportSocketError(error, line);
    return TransferEnd::failed;
}

CFTPClient::TransferEnd CFTPClient::ReadDataConnection(ITransferNotification& sink,
                                                       nsSocket::IBlockingSocket& dataSocket) {
    const int chunkSize = static_cast<int>(std::min<std::size_t>(buffer_.size(), 1 << 30));
    transferInProgress_ = true;
    Notify([](CNotification& o) { o.OnReceiveStarted(); });
    // Only what was handed on to the observers and the sink counts, so that the total reported at the
    // end is exactly what the sink holds: a chunk that arrives once a stop was asked for is dropped.
    long long total = 0;
    try {
        while (!transferStop_.Requested()) {
            const int count = dataSocket.Receive(reinterpret_cast<char*>(buffer_.data()), chunkSize, timeoutSeconds_);
            if (count == 0 || transferStop_.Requested()) break;
            Notify([&](CNotification& o) { o.OnDataReceived(buffer_, count); });
            sink.WriteReceived(buffer_, count);
            total += count;
        }
    } catch (const CBlockingSocketException& error) {
        if (EndTransferOnError(error, __LINE__) == TransferEnd::failed) return TransferEnd::failed;
    }
    const auto reported = static_cast<std::int32_t>(std::min<long long>(total, INT32_MAX));
    Notify([&](CNotification& o) { o.OnReceiveFinished(reported); });
    transferInProgress_ = false;
    return transferStop_.Requested() ? TransferEnd::stopped : TransferEnd::completed;
}

CFTPClient::TransferEnd CFTPClient::WriteDataConnection(ITransferNotification& sink,
                                                        nsSocket::IBlockingSocket& dataSocket) {
    transferInProgress_ = true;
    try {
        while (!transferStop_.Requested()) {
            std::int32_t count = 0;
            sink.ReadForSend(buffer_, buffer_.size(), count);
            if (count <= 0 || transferStop_.Requested()) break;
            const int sent = dataSocket.Send(reinterpret_cast<const char*>(buffer_.data()), count, timeoutSeconds_);
            Notify([&](CNotification& o) { o.OnDataSent(buffer_, sent); });
        }
    } catch (const CBlockingSocketException& error) {
        if (EndTransferOnError(error, __LINE__) == TransferEnd::failed) return TransferEnd::failed;
    }
    transferInProgress_ = false;
    return transferStop_.Requested() ? TransferEnd::stopped : TransferEnd::completed;
}

bool CFTPClient::DownloadFile(const std::wstring& remoteName, const std::wstring& localFileName,
                              const CTransferType& type, bool passive) {
    // Entered before the file is opened: "wb" would empty the file of a download still running.
    const CTransferStop::CScope operation(transferStop_);
    if (!operation.Entered()) return false;
    CFile file;
    if (!file.Open(localFileName, resume_ ? L"ab" : L"wb")) {
        ReportText(Widen(std::error_code(errno, std::generic_category()).message()), __LINE__);
        return false;
    }
    file.SeekToEnd();
    return DownloadFile(remoteName, file, type, passive);
}

bool CFTPClient::DownloadFile(const std::wstring& remoteName, CFile& localFile, const CTransferType& type,
                              bool passive) {
    const CTransferStop::CScope operation(transferStop_);
    if (!operation.Entered()) return false;
    // The type goes first: servers may refuse SIZE in the initial ASCII type (pyftpdlib does), and
    // the first download would then announce a size of 0. It is sent only once per connection anyway.
    if (IsConnected()) SetTransferType(type, 0);
    std::int32_t size = 0;
    GetFileSize(remoteName, size);
    const std::wstring localName = localFile.GetLocalName();
    Notify([&](CNotification& o) { o.OnDownloadStarting(remoteName, localName, size); });
    const std::int32_t offset = resume_ ? localFile.GetLocalSize() : 0;
    bool downloaded = RunDataCommand(CCommand::cmdRETR, remoteName, type, passive, offset, localFile);
    const bool writeFailed = localFile.HasWriteError();
    const bool closed = localFile.Close();
    // A download whose bytes did not all reach the disk is not a success.
    if (downloaded && (writeFailed || !closed)) {
        ReportText(L"The downloaded file could not be written completely.", __LINE__);
        downloaded = false;
    }
    Notify([&](CNotification& o) { o.OnDownloadFinished(remoteName, localName, size); });
    return downloaded;
}

}  // namespace nsFTP
