# Sourced by the browser build's scripts: Debian's emscripten finds its JavaScript helpers
# through Node's search path.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
