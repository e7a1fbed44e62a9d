// A local HTTP server for the benchmarks' browser pages: it serves the files
// `fileFor(path)` names ([file, content type], or nothing for 404) and hands
// on the JSON a page posts to /result.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';

export async function startFiguresServer(fileFor) {
  let deliver = () => {};
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    if (path === '/result') {
      let body = '';
      for await (const chunk of request) body += chunk;
      response.writeHead(204).end();
      deliver(JSON.parse(body));
      return;
    }
    const [file, type] = fileFor(path) ?? [];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': type }).end(await readFile(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    // The next figures a page posts.
    posted: () => new Promise((done) => (deliver = done)),
    close: () => server.close(),
  };
}
