# The password store talks to the desktop's Secret Service through libsecret.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(xq-torvan-store PRIVATE PkgConfig::SECRET)
