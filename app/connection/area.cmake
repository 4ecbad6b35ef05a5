# The certificate store decodes, makes and checks certificates and revocation lists with
# OpenSSL 3 (the stack's own generator cannot make every subject we need).
find_package(OpenSSL REQUIRED)
target_link_libraries(xq-torvan-connection PUBLIC OpenSSL::Crypto)
