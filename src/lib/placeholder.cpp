// Keeps the library non-empty until its first module lands.
namespace tarrow { int lib_placeholder = 0; }
