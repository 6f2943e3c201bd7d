// Puts a CA certificate into the current user's ROOT store of a Wine prefix, or takes it out
// again: the Windows store that zorvane-cli trusts for mqtts:// without --mqtt-ca.
//
//   root_store add|remove CA.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Exit status tells a calling script what happened: 2 for a wrong argument count, 1 for a failed
// read or store operation, 0 for success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: root_store add|remove CA.der\n");
        return 2;
    }
    const std::string action = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that can't be opened yields an empty vector, which the check below
    // catches.
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (der.empty() || store == nullptr) {
        std::fprintf(stderr, "cannot read %s or open the ROOT store\n", argv[2]);
        return 1;
    }
    bool done = false;
    if (action == "add") {
        // Replacing an existing copy lets a repeated add succeed instead of failing on the
        // duplicate.
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
    } else {
        // The search needs a decoded context to compare with, so the DER bytes become one first;
        // bytes that don't parse give null and skip the search.
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                             static_cast<DWORD>(der.size()));
        PCCERT_CONTEXT found =
            wanted == nullptr ? nullptr
                              : CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                           CERT_FIND_EXISTING, wanted, nullptr);
        // Deleting also frees found, even on failure, so only wanted is freed below.
        done = found != nullptr && CertDeleteCertificateFromStore(found) != FALSE;
        if (wanted != nullptr) {
            CertFreeCertificateContext(wanted);
        }
    }
    CertCloseStore(store, 0);
    if (!done) {
        std::fprintf(stderr, "%s %s failed (error %lu)\n", action.c_str(), argv[2], GetLastError());
        return 1;
    }
    return 0;
}
