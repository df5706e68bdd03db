# Writes the long-link bench's certificates into OUT with the openssl command
# OPENSSL: a CA of its own (ca.pem) and a certificate of it for the bench
# shop's host name HOST (server.pem, server.key), as tests/support/makecerts.cmake
# does for the test shop.
# Run as: cmake -DOPENSSL=... -DOUT=... -DHOST=... -P makecerts.cmake

file(MAKE_DIRECTORY ${OUT})

function(run_openssl)
    execute_process(COMMAND ${OPENSSL} ${ARGN}
        WORKING_DIRECTORY ${OUT}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl ${ARGN} failed:\n${output}")
    endif()
endfunction()

run_openssl(req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
    -keyout ca.key -out ca.pem -subj "/O=Tavimo Bench/CN=Tavimo Bench CA"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
file(WRITE ${OUT}/server.ext
    "subjectAltName=DNS:${HOST}\n"
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage=serverAuth\n")
run_openssl(req -newkey rsa:2048 -nodes -sha256
    -keyout server.key -out server.csr -subj "/O=Tavimo Bench/CN=${HOST}")
string(TIMESTAMP serial "%s" UTC)
run_openssl(x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial ${serial}
    -sha256 -days 3650 -extfile server.ext -out server.pem)
file(REMOVE ${OUT}/server.csr ${OUT}/server.ext)
