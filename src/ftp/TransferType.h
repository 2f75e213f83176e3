// FTP representation types (TYPE A, E, I, L) with their format.
#pragma once

#include <cstdint>

namespace nsFTP {

class CTransferType {
public:
    enum TType : std::int32_t { tyASCII = 0, tyEBCDIC = 1, tyImage = 2, tyLocalByte = 3 };
    enum TFormat : std::int32_t { tfNone = 0, tfNonPrint = 1, tfTelnet = 2, tfCarriageControl = 3 };

    CTransferType(TType type = tyImage, TFormat format = tfNone) : type_(type), format_(format) {}

    TType Type() const { return type_; }
    TFormat Format() const { return format_; }
    // The letter TYPE sends for the type, or '\0' for an unknown value.
    wchar_t TypeLetter() const;
    // The letter for the format, or '\0' for none or an unknown value.
    wchar_t FormatLetter() const;

    bool operator==(const CTransferType& other) const {
        return type_ == other.type_ && format_ == other.format_;
    }

private:
    TType type_;
    TFormat format_;
};

inline wchar_t CTransferType::TypeLetter() const {
    switch (type_) {
        case tyASCII: return L'A';
        case tyEBCDIC: return L'E';
        case tyImage: return L'I';
        case tyLocalByte: return L'L';
    }
    return L'\0';
}

inline wchar_t CTransferType::FormatLetter() const {
    switch (format_) {
        case tfNonPrint: return L'N';
        case tfTelnet: return L'T';
        case tfCarriageControl: return L'C';
        case tfNone: break;
    }
    return L'\0';
}

}  // namespace nsFTP
