# Test material of the local update feed, made once per build folder in
# update-test/: a certificate authority and a server certificate for
# 127.0.0.1 (openssl), and a minisign key pair without a password. The feed's
# port differs per build folder so that builds side by side do not meet.
set(UPDATE_TEST_DIR ${CMAKE_BINARY_DIR}/update-test)
string(MD5 update_feed_hash "update-feed ${CMAKE_BINARY_DIR}")
string(SUBSTRING "${update_feed_hash}" 0 4 update_feed_hash)
math(EXPR UPDATE_TEST_FEED_PORT "0x${update_feed_hash} % 10000 + 30000")
if(NOT EXISTS ${UPDATE_TEST_DIR}/feed.pub)
  file(MAKE_DIRECTORY ${UPDATE_TEST_DIR})
  execute_process(
    COMMAND sh -c "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
-subj '/CN=velmo update test CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
-keyout ca.key -out ca.pem && \
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr && \
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext && \
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -extfile san.ext -out server.pem && \
${MINISIGN} -G -f -W -p feed.pub -s feed.key"
    WORKING_DIRECTORY ${UPDATE_TEST_DIR}
    RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
  if(NOT made EQUAL 0)
    file(REMOVE ${UPDATE_TEST_DIR}/feed.pub)
    message(FATAL_ERROR "could not make the update test material in ${UPDATE_TEST_DIR}")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${UPDATE_TEST_DIR}/feed.pub OUTPUT_VARIABLE UPDATE_TEST_PUBKEY)
file(WRITE ${UPDATE_TEST_DIR}/port "${UPDATE_TEST_FEED_PORT}\n")
