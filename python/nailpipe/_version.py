"""The package's version, the project's (CMakeLists.txt); the build backend
reads it from here."""
__version__ = "1.0.0"
