# Writes the test shop's certificates into OUT with the openssl command OPENSSL.
# Run as: cmake -DOPENSSL=... -DOUT=... -P makecerts.cmake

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

set(names "subjectAltName=IP:127.0.0.1,DNS:localhost")

run_openssl(req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
    -keyout ca.key -out ca.pem -subj "/O=Tavimo Tests/CN=Tavimo Test CA"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")

file(WRITE ${OUT}/server.ext
    "${names}\n"
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage=serverAuth\n")
run_openssl(req -newkey rsa:2048 -nodes -sha256
    -keyout server.key -out server.csr -subj "/O=Tavimo Tests/CN=127.0.0.1")
string(TIMESTAMP serial "%s" UTC)
run_openssl(x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial ${serial}
    -sha256 -days 3650 -extfile server.ext -out server.pem)

# Issued by the test CA, so trusted, but for a host the tests never connect to.
file(WRITE ${OUT}/wronghost.ext
    "subjectAltName=DNS:shop.example.com\n"
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage=serverAuth\n")
run_openssl(req -newkey rsa:2048 -nodes -sha256
    -keyout wronghost.key -out wronghost.csr -subj "/O=Tavimo Tests/CN=shop.example.com")
math(EXPR wronghost_serial "${serial} + 1")
run_openssl(x509 -req -in wronghost.csr -CA ca.pem -CAkey ca.key -set_serial ${wronghost_serial}
    -sha256 -days 3650 -extfile wronghost.ext -out wronghost.pem)

run_openssl(req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
    -keyout untrusted.key -out untrusted.pem -subj "/O=Tavimo Tests/CN=127.0.0.1"
    -addext "${names}")

file(REMOVE ${OUT}/server.csr ${OUT}/server.ext ${OUT}/wronghost.csr ${OUT}/wronghost.ext)
