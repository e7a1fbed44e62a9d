// A small W3C WebDriver client over fetch: only what the end-to-end tests use.
// Input is not here: this WebKitGTK build answers WebDriver's click, actions and
// key commands with "unsupported operation", so real X input is used instead (app.mjs).

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} → ${status} ${value?.error ?? ''}: ${value?.message ?? JSON.stringify(value)}`);
    this.name = 'WebDriverError';
    this.code = value?.error;
  }
}

// No command takes this long unless the driver or the program has hung.
const REQUEST_TIMEOUT_MS = 120000;

async function request(baseUrl, method, path, body) {
  const response = await fetch(baseUrl + path, {
    method,
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const { value } = await response.json();
  if (!response.ok) throw new WebDriverError(method, path, response.status, value);
  return value;
}

export class Session {
  constructor(baseUrl, id, capabilities) {
    this.baseUrl = baseUrl;
    this.id = id;
    this.capabilities = capabilities;
  }

  static async create(baseUrl, alwaysMatch) {
    const { sessionId, capabilities } = await request(baseUrl, 'POST', '/session', {
      capabilities: { alwaysMatch },
    });
    return new Session(baseUrl, sessionId, capabilities);
  }

  command(method, path, body) {
    return request(this.baseUrl, method, `/session/${this.id}${path}`, body);
  }

  delete() {
    return this.command('DELETE', '');
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  title() {
    return this.command('GET', '/title');
  }

  windowHandles() {
    return this.command('GET', '/window/handles');
  }

  async execute(script, args = []) {
    return this.#wrapElements(await this.command('POST', '/execute/sync', { script, args: this.#unwrap(args) }));
  }

  // `script` ends by calling its last argument with the result.
  async executeAsync(script, args = []) {
    return this.#wrapElements(await this.command('POST', '/execute/async', { script, args: this.#unwrap(args) }));
  }

  async findElements(selector) {
    const found = await this.command('POST', '/elements', { using: 'css selector', value: selector });
    return found.map((reference) => new Element(this, reference[ELEMENT_KEY]));
  }

  async findElement(selector) {
    const reference = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return new Element(this, reference[ELEMENT_KEY]);
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  #unwrap(args) {
    return args.map((arg) => (arg instanceof Element ? { [ELEMENT_KEY]: arg.id } : arg));
  }

  #wrapElements(value) {
    if (Array.isArray(value)) return value.map((item) => this.#wrapElements(item));
    if (value && typeof value === 'object') {
      if (ELEMENT_KEY in value) return new Element(this, value[ELEMENT_KEY]);
      return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, this.#wrapElements(item)]));
    }
    return value;
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  #command(method, path, body) {
    return this.session.command(method, `/element/${this.id}${path}`, body);
  }

  text() {
    return this.#command('GET', '/text');
  }

  // {x, y, width, height} in CSS pixels from the document's top-left corner (scrolling included).
  rect() {
    return this.#command('GET', '/rect');
  }

  attribute(name) {
    return this.#command('GET', `/attribute/${encodeURIComponent(name)}`);
  }

  property(name) {
    return this.#command('GET', `/property/${encodeURIComponent(name)}`);
  }

  // The role and the name the engine's accessibility tree gives the element,
  // as screen readers get them.
  computedRole() {
    return this.#command('GET', '/computedrole');
  }

  computedLabel() {
    return this.#command('GET', '/computedlabel');
  }

  // Chooses a file for a file input, however hidden: WebKit fills the input and
  // fires its change event without a dialog. `path` is absolute.
  chooseFile(path) {
    return this.#command('POST', '/value', { text: path });
  }
}
