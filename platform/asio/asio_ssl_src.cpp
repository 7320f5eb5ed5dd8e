// The one copy of Boost.Asio's compiled TLS code (see CMakeLists.txt).
#include <boost/asio/ssl/impl/src.hpp>
