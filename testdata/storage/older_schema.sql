-- A database as an early version of the program left it: pages with only
-- the first columns, properties without the Google integration columns, no
-- full-text index (user_version 0), and connected accounts stored before the
-- (provider, account_email) pair was unique.
CREATE TABLE properties (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT UNIQUE NOT NULL,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  icon TEXT NOT NULL DEFAULT 'Globe',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE scrape_results (
  id TEXT PRIMARY KEY,
  property_id INTEGER NOT NULL REFERENCES properties(id),
  url TEXT NOT NULL,
  title TEXT,
  description TEXT,
  html TEXT,
  text TEXT,
  open_graph_json TEXT,
  twitter_graph_json TEXT,
  jsonld_json TEXT,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(property_id, url)
);
CREATE TABLE app_settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE integration_accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  provider TEXT NOT NULL,
  account_email TEXT NOT NULL,
  scopes TEXT NOT NULL,
  token_json TEXT NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO properties (uuid, name, url, created_at) VALUES
  ('0b8a6a3e-5b1f-5d7c-9a51-1d3f4c2a7e10', 'Example', 'https://example.com/', '2023-05-01 10:00:00'),
  ('5f0e1c2d-3b4a-5c6d-8e7f-9a0b1c2d3e4f', 'Shop', 'https://shop.example.org/', '2023-06-02 11:30:00');

INSERT INTO scrape_results (id, property_id, url, title, description, html, text, updated_at) VALUES
  ('a1', 1, 'https://example.com/', 'Welcome to Example', 'The example home page',
   '<html><body><h1>Welcome</h1></body></html>', 'Welcome to the lighthouse keepers guild', '2023-05-01 10:05:00'),
  ('a2', 1, 'https://example.com/about', 'About us', 'Who we are',
   '<html><body>About</body></html>', 'We restore old harbour cranes', '2023-05-01 10:06:00'),
  ('b1', 2, 'https://shop.example.org/', 'Shop', NULL, NULL, 'Hand-bound notebooks', '2023-06-02 11:31:00');

INSERT INTO app_settings (key, value_json) VALUES ('cli_default_property', '{"property_id":2}');

INSERT INTO integration_accounts (provider, account_email, scopes, token_json) VALUES
  ('google', 'owner@example.com', 'webmasters', '{"t":1}'),
  ('google', 'other@example.com', 'analytics', '{"t":2}'),
  ('google', 'owner@example.com', 'webmasters analytics', '{"t":3}'),
  ('google', 'owner@example.com', 'webmasters', '{"t":4}');
