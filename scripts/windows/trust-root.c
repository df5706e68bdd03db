/* Adds one certificate to the machine's trusted root authorities, as an
 * administrator does with "certutil -addstore Root", so that the Windows
 * check can show that HTTPS works with a CA the system trusts. Built for
 * i686-w64-mingw32 and run under Wine only; never shipped.
 * usage: trust-root.exe CERT.der */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: trust-root CERT.der\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file) {
        fprintf(stderr, "trust-root: cannot open %s\n", argv[1]);
        return 1;
    }
    static BYTE der[64 * 1024];
    const size_t size = fread(der, 1, sizeof der, file);
    fclose(file);
    if (size == 0 || size == sizeof der) {
        fprintf(stderr, "trust-root: %s is empty or too large\n", argv[1]);
        return 1;
    }

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) {
        fprintf(stderr, "trust-root: cannot open the Root store (error %lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, (DWORD)size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        fprintf(stderr, "trust-root: the certificate was not added (error %lu)\n", error);
        return 1;
    }
    return 0;
}
