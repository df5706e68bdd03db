# Writes the test shop's certificates into OUT with the openssl command OPENSSL.
# HOST, when given, is one more name the server certificate is good for (the
# long-link bench's shop host name).
# Run as: cmake -DOPENSSL=... -DOUT=... [-DHOST=...] -P makecerts.cmake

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

# issue(<name> <common name> <subjectAltName> <serial>) writes <name>.pem and
# <name>.key: a server certificate of the test CA.
function(issue name common_name alt_names serial)
    file(WRITE ${OUT}/${name}.ext
        "subjectAltName=${alt_names}\n"
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n")
    run_openssl(req -newkey rsa:2048 -nodes -sha256
        -keyout ${name}.key -out ${name}.csr -subj "/O=Tavimo Tests/CN=${common_name}")
    run_openssl(x509 -req -in ${name}.csr -CA ca.pem -CAkey ca.key -set_serial ${serial}
        -sha256 -days 3650 -extfile ${name}.ext -out ${name}.pem)
    file(REMOVE ${OUT}/${name}.csr ${OUT}/${name}.ext)
endfunction()

string(TIMESTAMP serial "%s" UTC)
set(server_names "IP:127.0.0.1,DNS:localhost")
if(DEFINED HOST)
    string(APPEND server_names ",DNS:${HOST}")
endif()
issue(server 127.0.0.1 "${server_names}" ${serial})
# Trusted, but for a host the tests never connect to.
math(EXPR serial "${serial} + 1")
issue(wronghost shop.example.com "DNS:shop.example.com" ${serial})

run_openssl(req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
    -keyout untrusted.key -out untrusted.pem -subj "/O=Tavimo Tests/CN=127.0.0.1"
    -addext "${names}")

