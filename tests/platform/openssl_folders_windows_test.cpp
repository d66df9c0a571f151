// The folders the Windows build's OpenSSL has compiled in: where it reads its configuration and
// default roots on the user's machine, and where engines and modules would be. Each must be one
// that only administrators can write, and nothing is loaded from files at all.
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>

TEST(OpenSslFolders, AreUnderTheCommonFilesFolderThatOnlyAdministratorsWrite) {
    const std::string folder = "C:/Program Files/Common Files/SSL";
    char* configuration_file = CONF_get1_default_config_file();
    const std::string configuration = configuration_file ? configuration_file : "";
    OPENSSL_free(configuration_file);
    const struct {
        const char* what;
        std::string value;
        std::string expected;
    } cases[] = {
        {"OPENSSLDIR", OpenSSL_version(OPENSSL_DIR), "OPENSSLDIR: \"" + folder + "\""},
        {"ENGINESDIR", OpenSSL_version(OPENSSL_ENGINES_DIR), "ENGINESDIR: \"" + folder + "/engines-3\""},
        {"MODULESDIR", OpenSSL_version(OPENSSL_MODULES_DIR), "MODULESDIR: \"" + folder + "/ossl-modules\""},
        {"configuration file", configuration, folder + "/openssl.cnf"},
        {"default roots file", X509_get_default_cert_file(), folder + "/cert.pem"},
        {"default roots folder", X509_get_default_cert_dir(), folder + "/certs"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
}

// Engines and provider modules come from files only through OpenSSL's DSO loading.
TEST(OpenSslFolders, NothingIsLoadedFromThem) {
#if !defined(OPENSSL_NO_ENGINE) || !defined(OPENSSL_NO_DSO)
    FAIL() << "OpenSSL is built with engines or DSO loading";
#endif
}
