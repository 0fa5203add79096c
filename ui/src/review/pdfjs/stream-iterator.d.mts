/** Adds async iteration to ReadableStream where the engine lacks it; true when it was added. */
export function install_stream_iterator(): boolean;
