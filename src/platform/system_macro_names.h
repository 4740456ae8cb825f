// No include guard: every header that names one of these constants includes this file again, so
// the macros are gone wherever those names are declared or used after it.
//
// The setup names some of its constants as Windows does (installer codes, dialog answers, the
// first private window message), with the same values. The Windows headers define those names as
// macros, which would turn the declarations and every qualified use into numbers. Where a Windows
// header came first they are taken away here; code of the Windows build that needs one of them
// uses the setup's constant, which means the same.
#ifdef _WIN32
#undef ERROR_SUCCESS
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_INSTALL_USEREXIT
#undef ERROR_INSTALL_FAILURE
#undef ERROR_UNKNOWN_PRODUCT
#undef ERROR_UNKNOWN_PROPERTY
#undef ERROR_INSTALL_PACKAGE_OPEN_FAILED
#undef ERROR_INSTALL_PACKAGE_INVALID
#undef ERROR_INSTALL_TRANSFORM_FAILURE
#undef ERROR_INSTALL_PACKAGE_REJECTED
#undef INSTALLPROPERTY_INSTALLLOCATION
#undef IDOK
#undef IDCANCEL
#undef WM_USER
#endif
