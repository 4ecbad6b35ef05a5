# The access token is drawn from and compared with OpenSSL's primitives.
find_package(OpenSSL REQUIRED)
target_link_libraries(xq-torvan-mcp-host PRIVATE OpenSSL::Crypto)
