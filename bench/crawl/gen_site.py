#!/usr/bin/env python3
"""Writes a static web site for the crawl benchmark.

usage: gen_site.py OUT_DIR [PAGES]

The site looks like a mid-size publisher's: a home page, category pages and
articles, each 20-100 KB of ordinary markup (head with meta, Open Graph,
Twitter and JSON-LD data, inline style and script, header navigation,
breadcrumbs, an article with headings, paragraphs, lists, tables, figures and
in-text links, a sidebar of related articles and a large footer). Every page
is reachable from the home page; images, style sheets and scripts live on
another host, so neither crawler fetches them. The output is the same for the
same arguments.
"""

import json
import os
import random
import sys

SITE = "Northwind Outfitters"
CDN = "https://cdn.northwind-outfitters.example"

WORDS = """the of and to in a is that for it as was with be by on not he this are
or his from at which but have an they you were her she there one all we their
can has been if more when will would who so no trail boots weather waterproof
jacket layers summit ridge camp stove tent sleeping bag backpack litre frame
hip belt strap buckle zipper seam fabric nylon polyester merino wool down
insulation rain wind storm forecast route map compass altitude valley river
crossing bridge forest pine meadow glacier snow ice crampons axe rope harness
helmet climbing guide beginner advanced review tested durable lightweight
comfortable fit sizing price value warranty repair care wash dry store season
spring summer autumn winter morning evening night light headlamp battery
charge solar water filter bottle hydration food snack meal cook pot fuel
weight ounces grams distance miles kilometres elevation gain loss pace hours
days week trip plan checklist safety first aid kit blister sock liner gaiter
trekking poles carbon aluminium grip cork foam handle length adjustable
""".split()

CATEGORIES = ["Hiking Boots", "Rain Jackets", "Tents", "Sleeping Bags", "Backpacks",
              "Camp Kitchen", "Navigation", "Climbing Gear", "Trail Running",
              "Water Filters", "Headlamps", "Trekking Poles", "Insulation",
              "Base Layers", "Socks", "First Aid", "Winter Gear", "Kids Outdoors",
              "Travel", "Guides"]

CSS = """
:root{--brand:#2f5d50;--accent:#e07a2f;--text:#222;--muted:#666}
body{margin:0;font-family:Georgia,serif;color:var(--text);line-height:1.6}
.site-header{background:var(--brand);color:#fff;padding:1rem 2rem}
.site-header a{color:#fff;text-decoration:none;margin-right:1rem}
.breadcrumb{font-size:.85rem;color:var(--muted);padding:.5rem 2rem}
main{display:grid;grid-template-columns:3fr 1fr;gap:2rem;padding:0 2rem}
article h1{font-size:2.2rem;margin:.5rem 0}
article figure{margin:1.5rem 0}article figcaption{font-size:.8rem;color:var(--muted)}
aside h2{font-size:1.1rem;border-bottom:2px solid var(--accent)}
aside ul{list-style:none;padding:0}aside li{margin:.4rem 0}
table{border-collapse:collapse;width:100%}td,th{border:1px solid #ddd;padding:.4rem}
.site-footer{background:#1d2b27;color:#ccc;padding:2rem;columns:4}
.site-footer a{color:#ccc;display:block}
@media (max-width:700px){main{grid-template-columns:1fr}.site-footer{columns:1}}
"""

SCRIPT = """
window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments);}
gtag('js',new Date());gtag('config','G-XXXXXXX',{anonymize_ip:true});
document.addEventListener('DOMContentLoaded',function(){var b=document.querySelector('.menu-toggle');
if(b){b.addEventListener('click',function(){document.body.classList.toggle('menu-open');});}
var imgs=document.querySelectorAll('img[data-src]');imgs.forEach(function(i){i.src=i.dataset.src;});});
"""


def slug(text):
    return "-".join(text.lower().split())


class Site:
    def __init__(self, pages, seed=20240501):
        self.rng = random.Random(seed)
        self.categories = CATEGORIES[: max(1, min(len(CATEGORIES), pages // 20))]
        n_articles = max(0, pages - 1 - len(self.categories))
        self.articles = []
        for i in range(n_articles):
            cat = self.categories[i % len(self.categories)]
            title = self.title()
            self.articles.append({
                "id": i,
                "title": title,
                "category": cat,
                "path": "/articles/%s-%d.html" % (slug(title)[:60], i),
            })

    def words(self, n):
        # Zipf-like choice: common words far more often than rare ones.
        w = WORDS
        return " ".join(w[min(len(w) - 1, int(self.rng.paretovariate(1.1)) - 1 +
                               self.rng.randrange(0, 12))] for _ in range(n))

    def title(self):
        t = self.words(self.rng.randint(4, 9))
        return t[0].upper() + t[1:]

    @staticmethod
    def cat_path(cat):
        return "/category/%s.html" % slug(cat)

    def head(self, title, path, description, kind):
        ld = {
            "@context": "https://schema.org",
            "@type": kind,
            "headline": title,
            "description": description,
            "author": {"@type": "Person", "name": "Alex Morgan"},
            "publisher": {"@type": "Organization", "name": SITE,
                          "logo": {"@type": "ImageObject", "url": CDN + "/logo.png"}},
            "datePublished": "2024-0%d-1%dT08:00:00Z" % (self.rng.randint(1, 9),
                                                         self.rng.randint(0, 9)),
            "image": CDN + "/img/%d.jpg" % self.rng.randrange(5000),
            "mainEntityOfPage": path,
        }
        crumbs = {"@context": "https://schema.org", "@type": "BreadcrumbList",
                  "itemListElement": [
                      {"@type": "ListItem", "position": 1, "name": "Home", "item": "/"},
                      {"@type": "ListItem", "position": 2, "name": title, "item": path}]}
        return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title} | {SITE}</title>
<meta name="description" content="{description}">
<link rel="canonical" href="{path}">
<link rel="icon" href="{CDN}/favicon.ico">
<link rel="stylesheet" href="{CDN}/css/site.css">
<meta property="og:title" content="{title}">
<meta property="og:description" content="{description}">
<meta property="og:image" content="{CDN}/img/og-{self.rng.randrange(500)}.jpg">
<meta name="twitter:card" content="summary_large_image">
<meta name="twitter:site" content="@northwind">
<meta name="twitter:title" content="{title}">
<style>{CSS}</style>
<script type="application/ld+json">{json.dumps(ld)}</script>
<script type="application/ld+json">{json.dumps(crumbs)}</script>
<script async src="{CDN}/js/analytics.js"></script>
<script>{SCRIPT}</script>
</head>
"""

    def header(self):
        nav = "".join(f'<li><a href="{self.cat_path(c)}">{c}</a></li>' for c in self.categories)
        return f"""<body class="page">
<a class="skip-link" href="#content">Skip to content</a>
<header class="site-header">
<a class="logo" href="/"><img src="{CDN}/logo.svg" alt="{SITE}" width="160" height="40"></a>
<button class="menu-toggle" aria-label="Menu">&#9776;</button>
<nav aria-label="Main"><ul>{nav}</ul></nav>
<form class="search" action="https://search.northwind-outfitters.example/" role="search">
<input type="search" name="q" placeholder="Search gear and guides"><button>Search</button></form>
</header>
"""

    def footer(self):
        cols = []
        for c in self.categories:
            cols.append(f'<a href="{self.cat_path(c)}">{c}</a>')
        for name in ["About us", "Careers", "Press", "Contact", "Shipping", "Returns",
                     "Privacy", "Terms", "Affiliate program", "Gift cards"]:
            cols.append(f'<a href="https://www.northwind-outfitters.example/{slug(name)}">{name}</a>')
        social = "".join(f'<a href="https://{s}.example/northwind" rel="nofollow">{s}</a>'
                         for s in ["facebook", "instagram", "youtube", "pinterest"])
        return f"""<footer class="site-footer">{''.join(cols)}{social}
<p>&copy; 2024 {SITE}. All rights reserved. {self.words(40)}</p>
</footer>
</body>
</html>
"""

    def link_to(self, art):
        return f'<a href="{art["path"]}">{art["title"]}</a>'

    def article_body(self, art, target_bytes, prefix_len):
        parts = []
        size = prefix_len
        sec = 0
        while size < target_bytes:
            if self.rng.random() < 0.18:
                sec += 1
                parts.append(f'<h2 id="s{sec}">{self.title()}</h2>')
            r = self.rng.random()
            if r < 0.62:
                sentences = []
                for _ in range(self.rng.randint(3, 7)):
                    s = self.words(self.rng.randint(8, 24))
                    if self.rng.random() < 0.05:
                        other = self.articles[self.rng.randrange(len(self.articles))]
                        s += " " + self.link_to(other)
                    if self.rng.random() < 0.015:
                        s += f' <a href="https://www.example.org/{self.rng.randrange(999)}">source</a>'
                    sentences.append(s[0].upper() + s[1:] + ".")
                parts.append("<p>" + " ".join(sentences) + "</p>")
            elif r < 0.75:
                items = "".join(f"<li>{self.words(self.rng.randint(5, 14))}</li>"
                                for _ in range(self.rng.randint(3, 8)))
                parts.append(f"<ul>{items}</ul>")
            elif r < 0.85:
                n = self.rng.randrange(5000)
                parts.append(f'<figure><img src="{CDN}/img/{n}.jpg" alt="{self.words(6)}" '
                             f'width="800" height="533" loading="lazy">'
                             f'<figcaption>{self.words(10)}</figcaption></figure>')
            elif r < 0.92:
                rows = "".join("<tr>" + "".join(f"<td>{self.words(2)}</td>" for _ in range(4)) +
                               "</tr>" for _ in range(self.rng.randint(3, 9)))
                parts.append(f"<table><thead><tr><th>Model</th><th>Weight</th><th>Price</th>"
                             f"<th>Verdict</th></tr></thead><tbody>{rows}</tbody></table>")
            else:
                parts.append(f"<blockquote><p>{self.words(30)}</p></blockquote>")
            size += len(parts[-1])
        return "\n".join(parts)

    def sidebar(self, around):
        related = [self.articles[self.rng.randrange(len(self.articles))] for _ in range(10)]
        popular = [self.articles[(around * 7 + k * 131) % len(self.articles)] for k in range(10)]
        rel = "".join(f"<li>{self.link_to(a)}</li>" for a in related)
        pop = "".join(f"<li>{self.link_to(a)}</li>" for a in popular)
        return (f'<aside><h2>Related</h2><ul>{rel}</ul><h2>Popular</h2><ul>{pop}</ul>'
                f'<div class="ad"><a href="https://ads.example.net/click?id={around}" '
                f'rel="sponsored">Sponsored</a></div></aside>')

    def article_page(self, art):
        i = art["id"]
        desc = self.words(22)[:150]
        head = self.head(art["title"], art["path"], desc, "Article")
        crumbs = (f'<nav class="breadcrumb" aria-label="Breadcrumb"><a href="/">Home</a> &rsaquo; '
                  f'<a href="{self.cat_path(art["category"])}">{art["category"]}</a> &rsaquo; '
                  f'{art["title"]}</nav>')
        nxt = self.articles[(i + 1) % len(self.articles)]
        prev = self.articles[i - 1]
        pager = (f'<nav class="pager"><a rel="prev" href="{prev["path"]}">Previous: {prev["title"]}</a> '
                 f'<a rel="next" href="{nxt["path"]}">Next: {nxt["title"]}</a></nav>')
        start = (f'<main id="content"><article><h1>{art["title"]}</h1>'
                 f'<p class="byline">By Alex Morgan &middot; <time datetime="2024-05-01">May 1, 2024</time></p>')
        end = f"{pager}</article>{self.sidebar(i)}</main>\n"
        shell = head + self.header() + crumbs + start + end + self.footer()
        target = self.rng.randint(20_000, 100_000)
        body = self.article_body(art, target, len(shell))
        return head + self.header() + crumbs + start + body + end + self.footer()

    def listing_page(self, title, path, arts, intro_words):
        head = self.head(title, path, self.words(20)[:150], "CollectionPage")
        items = "".join(
            f'<li class="card"><img src="{CDN}/img/t{a["id"]}.jpg" alt="{a["title"]}" width="320" '
            f'height="200"><h3>{self.link_to(a)}</h3><p>{self.words(30)}</p></li>' for a in arts)
        body = (f'<main id="content"><section><h1>{title}</h1><p>{self.words(intro_words)}</p>'
                f'<ul class="cards">{items}</ul></section>{self.sidebar(len(arts))}</main>\n')
        return head + self.header() + body + self.footer()

    def write(self, out):
        os.makedirs(os.path.join(out, "articles"), exist_ok=True)
        os.makedirs(os.path.join(out, "category"), exist_ok=True)

        def put(path, text):
            with open(os.path.join(out, path.lstrip("/")), "w", encoding="utf-8") as f:
                f.write(text)

        put("/robots.txt", "User-agent: *\nDisallow: /admin/\n")
        latest = self.articles[:60]
        put("/index.html", self.listing_page(SITE + ": gear reviews and trail guides", "/",
                                             latest, 400))
        for c in self.categories:
            arts = [a for a in self.articles if a["category"] == c][:80]
            put(self.cat_path(c), self.listing_page(c, self.cat_path(c), arts, 300))
        for a in self.articles:
            put(a["path"], self.article_page(a))
        return 1 + len(self.categories) + len(self.articles)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: gen_site.py OUT_DIR [PAGES]")
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    n = Site(pages).write(sys.argv[1])
    print(f"wrote {n} pages to {sys.argv[1]}")


if __name__ == "__main__":
    main()
