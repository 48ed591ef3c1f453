// Removed once the library has sources of its own.
namespace Vyn { void guiPlaceholder() {} }
