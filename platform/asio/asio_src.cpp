// The one copy of Boost.Asio's and Boost.Beast's compiled code (see CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
